// The update check and dialog. The check runs once after the first render; the offer dialog,
// progress display and retry are filled in with the update feature. While `updating` is true the
// page's main actions are locked (`isUpdateLocked`).

export function createUpdaterState() {
  return {
    forceUpdate: false,
    latestVersion: '',
    changelog: '',
    downloadUrl: '',
    sha256: '',
    message: '',
    updating: false,
    percentage: 0,
  };
}

/** True while an update runs: the shortcuts, intake, sorting and outputs then do nothing. */
export function isUpdateLocked(state) {
  return Boolean(state?.updater?.updating);
}

export function createUpdaterService(ctx) {
  const { apis } = ctx;

  async function bootstrapUpdateCheck() {
    try {
      await apis.CheckAppUpdate();
    } catch (err) {
      console.warn('检查更新失败', err);
    }
  }

  return {
    bootstrapUpdateCheck,
    closeModal() {},
    startUpdate() {},
    applyProgress(_payload) {},
    applyFailed(_payload) {},
  };
}
