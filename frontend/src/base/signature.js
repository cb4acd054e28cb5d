// What a file's digital signatures prove, as the backend's record says it ("signature": the worst
// signature's verdict; "signatures": each one when there are several), and the fields where the
// file's sources disagree ("mismatches"). The page keeps no verdict of its own: it only words them.

const LABELS = Object.freeze({
  valid: '签名有效',
  modified: '签名后被修改',
  invalid: '签名无效',
  unsigned: '无签名',
  unsupported: '无法校验',
});

// What a narrow badge says; the label and the details are in its hover.
const SHORT_LABELS = Object.freeze({
  valid: '有效',
  modified: '被改',
  invalid: '无效',
  unsigned: '无',
  unsupported: '未验',
});

const FIELD_NAMES = Object.freeze({
  invoiceNumber: '发票号码',
  invoiceDate: '开票日期',
  invoiceCode: '发票代码',
  amountExclTax: '金额',
  taxAmount: '税额',
  totalAmount: '价税合计',
  sellerName: '销售方',
  buyerName: '购买方',
});

const SOURCE_NAMES = Object.freeze({ qr: '二维码', text: '页面', data: '数据' });

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

/** A verdict the page knows ({ status, signer, signedAt, algorithm, covers, reason, format }), or null. */
export function signatureCheckOf(value) {
  if (!value || typeof value !== 'object' || !Object.hasOwn(LABELS, value.status)) return null;
  const check = { status: value.status };
  for (const key of ['signer', 'signedAt', 'algorithm', 'covers', 'reason', 'format']) check[key] = textOf(value[key]);
  return check;
}

/** The record's mismatches the page can show: [{ field, values: [[source, value], ...] }]. */
export function mismatchesOf(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m) => m && typeof m.field === 'string' && m.values && typeof m.values === 'object')
    .map((m) => ({ field: m.field, values: Object.entries(m.values).filter(([, v]) => typeof v === 'string') }))
    .filter((m) => m.values.length > 0);
}

/** The item's verdict status ('valid', 'modified', ...), '' when its file was not checked. */
export function signatureStatus(item) {
  return item?.signature?.status && Object.hasOwn(LABELS, item.signature.status) ? item.signature.status : '';
}

export function signatureLabel(status) {
  return LABELS[status] ?? '';
}

export function signatureShortLabel(status) {
  return SHORT_LABELS[status] ?? '';
}

/** Modified or invalid: what should stop a reimbursement desk. */
export function signatureFailed(item) {
  const status = signatureStatus(item);
  return status === 'modified' || status === 'invalid';
}

function checkLines(check) {
  const lines = [];
  if (check.status === 'valid') {
    lines.push(check.signer ? `自${check.signer}签名以来未被改动（未向税务机关核验证书）` : '自签名以来未被改动（未向税务机关核验证书）');
  }
  if (check.status === 'modified') lines.push('签名之后文件内容被改动，所示内容不可信');
  if (check.status === 'invalid') lines.push('签名值校验不通过');
  if (check.status === 'unsupported') lines.push('签名的格式或算法本程序无法校验');
  if (check.signer) lines.push(`签名者：${check.signer}`);
  if (check.signedAt) lines.push(`签名时间：${check.signedAt}`);
  if (check.algorithm) lines.push(`算法：${check.algorithm}`);
  if (check.covers) lines.push(`覆盖范围：${check.covers}`);
  if (check.reason) lines.push(`原因：${check.reason}`);
  return lines;
}

/** The badge's hover: the label and meaning, then signer, time, algorithm, coverage and reason; each signature of several. */
export function signatureTip(item) {
  const status = signatureStatus(item);
  if (!status) return '';
  const all = Array.isArray(item.signatures) && item.signatures.length > 1 ? item.signatures : [item.signature];
  if (all.length === 1) return [signatureLabel(status), ...checkLines(item.signature)].join('\n');
  const lines = [`${signatureLabel(status)}（共 ${all.length} 个签名）`];
  all.forEach((check, index) => {
    lines.push(`第 ${index + 1} 个：${signatureLabel(check.status)}`, ...checkLines(check).map((line) => `  ${line}`));
  });
  return lines.join('\n');
}

/** One line per mismatch: "发票号码：二维码 X，页面 Y". */
export function mismatchLines(item) {
  const list = Array.isArray(item?.mismatches) ? item.mismatches : [];
  return list.map(({ field, values }) => {
    const said = values.map(([source, value]) => `${SOURCE_NAMES[source] ?? source} ${value}`).join('，');
    return `${FIELD_NAMES[field] ?? field}：${said}`;
  });
}
