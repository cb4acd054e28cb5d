// A private CUPS server for printing tests: its own configuration, spool and
// log in a temporary folder, reached through a local socket that the program
// finds in CUPS_SERVER. Printers are cups-pdf queues: each job becomes a PDF
// in the job owner's ~/PDF, after CUPS's own filters placed it on the paper.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const CUPSD = '/usr/sbin/cupsd';
const CUPS_PDF_BACKEND = '/usr/lib/cups/backend/cups-pdf';
const CUPS_PDF_PPD = '/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Why printing cannot be tested here, or null when it can. The cups-pdf backend runs only as
 * root; a machine without the packages may skip, but not when running as root (CI), where
 * scripts/setup.sh installs them.
 */
export function cupsUnavailable() {
  const missing = [CUPSD, CUPS_PDF_BACKEND, CUPS_PDF_PPD].filter((file) => !fs.existsSync(file));
  if (missing.length === 0 && process.getuid() === 0) return null;
  const reason = missing.length > 0 ? `missing ${missing.join(', ')} (cups, printer-driver-cups-pdf)` : 'cups-pdf needs root';
  if (process.getuid() === 0) throw new Error(`printing tests cannot run: ${reason}; run scripts/setup.sh`);
  return reason;
}

export class CupsServer {
  static async start() {
    const server = new CupsServer();
    try {
      await server.#launch();
    } catch (error) {
      await server.stop();
      throw new Error(`${error.message}\n--- cupsd log ---\n${server.log()}`);
    }
    return server;
  }

  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'xh-cups-'));
    this.socket = path.join(this.dir, 'cups.sock');
    this.env = { CUPS_SERVER: this.socket };
    // cups-pdf writes into the job owner's home as the system knows it, whatever HOME says.
    this.outputDir = path.join(os.userInfo().homedir, 'PDF');
    this.child = null;
  }

  async #launch() {
    const dir = this.dir;
    const etc = path.join(dir, 'etc');
    const spool = path.join(dir, 'spool');
    for (const sub of ['etc/ppd', 'spool/tmp', 'cache', 'state', 'log']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
    fs.writeFileSync(path.join(etc, 'cupsd.conf'), [
      `Listen ${this.socket}`,
      'LogLevel info', 'WebInterface No', 'Browsing No', 'DefaultAuthType None',
      '<Location />', '  Order allow,deny', '  Allow all', '</Location>',
      '<Policy default>', '  <Limit All>', '    Order deny,allow', '  </Limit>', '</Policy>', '',
    ].join('\n'));
    fs.writeFileSync(path.join(etc, 'cups-files.conf'), [
      `ServerRoot ${etc}`, `RequestRoot ${spool}`, `TempDir ${path.join(spool, 'tmp')}`,
      `CacheDir ${path.join(dir, 'cache')}`, `StateDir ${path.join(dir, 'state')}`,
      `ErrorLog ${path.join(dir, 'log', 'error_log')}`, `AccessLog ${path.join(dir, 'log', 'access_log')}`,
      `PageLog ${path.join(dir, 'log', 'page_log')}`, `Printcap ${path.join(dir, 'printcap')}`, 'SystemGroup root', 'User lp', 'Group lp', '',
    ].join('\n'));
    // The filters run as lp: they must reach the spool, and write their temporary files.
    fs.chmodSync(dir, 0o755);
    spawnSync('chgrp', ['lp', spool, path.join(spool, 'tmp')]);
    fs.chmodSync(spool, 0o710);
    fs.chmodSync(path.join(spool, 'tmp'), 0o1770);

    this.child = spawn(CUPSD, ['-f', '-c', path.join(etc, 'cupsd.conf'), '-s', path.join(etc, 'cups-files.conf')], { stdio: 'ignore' });
    const deadline = Date.now() + 10000;
    while (!this.#answers()) {
      if (this.child.exitCode !== null) throw new Error(`cupsd exited (${this.child.exitCode})`);
      if (Date.now() > deadline) throw new Error('cupsd did not answer within 10 s');
      await sleep(100);
    }
  }

  #answers() {
    return fs.existsSync(this.socket) && spawnSync('lpstat', ['-r'], { env: { ...process.env, ...this.env } }).status === 0;
  }

  /** Runs a CUPS command against this server; throws with its output on failure. */
  run(command, args) {
    const result = spawnSync(command, args, { env: { ...process.env, ...this.env }, encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}${result.stdout}`);
    return result.stdout;
  }

  /** Adds a cups-pdf queue that accepts jobs; `isDefault` makes it the server's default printer. */
  addPdfPrinter(name, { isDefault = false } = {}) {
    this.run('lpadmin', ['-p', name, '-v', 'cups-pdf:/', '-E', '-P', CUPS_PDF_PPD]);
    if (isDefault) this.run('lpadmin', ['-d', name]);
  }

  /** Makes a queue refuse every new job, as a printer taken out of service does. */
  rejectJobs(name, reason) {
    this.run('cupsreject', ['-r', reason, name]);
  }

  /**
   * The PDFs cups-pdf has written so far, each as "name@modification time": cups-pdf names a
   * file by the job's title and number, so a later server's job may write over an earlier one.
   */
  outputs() {
    if (!fs.existsSync(this.outputDir)) return [];
    return fs.readdirSync(this.outputDir).filter((name) => name.endsWith('.pdf'))
      .map((name) => `${name}@${fs.statSync(path.join(this.outputDir, name)).mtimeMs}`);
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.dir, 'log', 'error_log'), 'utf8').split('\n').slice(-40).join('\n');
    } catch {
      return '';
    }
  }

  /** Ends cupsd (it writes its state as it leaves) and removes its folder. */
  async stop() {
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
