import { call_action, error_text, invoke, log_error } from './ipc';
import { claim_flag, save_ui_config, set_flag, stores, type VersionRecord } from './stores';

// What the update flow needs of the shared context.
export interface UpdateFlowProps {
  platform: string | null;
  updateAppVersion: (key: keyof VersionRecord, value: unknown) => void;
  setIsNoticeInstallNewApp: (value: boolean) => void;
}

// The answer of "plugin:updater|check" when a newer version exists.
export interface FoundUpdate {
  available: boolean;
  version: string;
  body: unknown;
  currentVersion: string;
  date: string;
  rid: number;
}

const HOUR_MS = 3600 * 1000;

const auto_updates_on = () => stores().app.config.ui.switchAutoUpdate !== false;

// True when the stamp under `key` is younger than the interval; otherwise the stamp moves to now
// (in memory and in the "ui" settings) before the caller goes on.
function throttled(key: string, interval_hours: number, skip_text: string): boolean {
  const now = Date.now();
  const last = Number(stores().app.config.ui[key]) || 0;
  if (now - last < interval_hours * HOUR_MS) {
    console.log(skip_text, interval_hours, ' hours');
    return true;
  }
  save_ui_config({ [key]: now });
  return false;
}

// Why a check for updates failed: a build without an update key cannot update itself at all;
// anything else is the release server not reached or not answering usably.
export type CheckFailure = 'unavailable' | 'unreachable';

export function check_failure(error: string): CheckFailure {
  return error.endsWith('is not available in this build') ? 'unavailable' : 'unreachable';
}

// A progress channel for the shell's download: the page does not show its events.
const quiet_channel = { id: 0, onmessage: (_event: unknown) => {} };

export async function check_app_updates({
  interval_hours = 12,
  manual_check = false,
  stateProps,
}: {
  interval_hours?: number;
  manual_check?: boolean;
  stateProps: UpdateFlowProps;
}): Promise<void> {
  const version = stores().app.version;
  if (version.updating || version.checking) return;
  if (!auto_updates_on() && !manual_check) return;
  if (interval_hours > 0 && throttled('appUpdatesCheckingLastTime', interval_hours, 'Skip check app updates, less than ')) return;

  const { updateAppVersion } = stateProps;
  console.log('Checking app updates...');
  updateAppVersion('checking', true);
  let update: FoundUpdate | null = null;
  let failure: CheckFailure | false = false;
  try {
    update = await invoke('plugin:updater|check', {});
  } catch (e) {
    failure = check_failure(error_text(e));
    console.error('Failed to check app updates:', e);
    log_error({ 'check.updates - error': error_text(e) });
  } finally {
    updateAppVersion('checking', false);
  }
  // A failed check is not "up to date": the last known version stays and the pages can say why.
  updateAppVersion('checkFailed', failure);
  if (failure) return;
  if (!update || !update.available) {
    updateAppVersion('latest', stores().app.version.current);
    return;
  }
  updateAppVersion('latest', update.version);
  updateAppVersion('newVerInfo', update.body);

  if (stateProps.platform === 'macos') {
    console.log('Downloading and installing update...');
    updateAppVersion('updating', true);
    invoke('plugin:updater|download_and_install', { onEvent: quiet_channel.id, rid: update.rid })
      .then(() => {
        console.log('Downloaded and installed update');
        updateAppVersion('newAppReady', true);
      })
      .catch((e) => {
        console.error('Failed to download and install update:', e);
        log_error({ 'update.downloadAndInstall - error': error_text(e) });
      })
      .finally(() => updateAppVersion('updating', false));
  } else if (stateProps.platform === 'windows') {
    updateAppVersion('updating', true);
    try {
      const reply = await call_action('updater.download_app_windows_installer', { version: update.version });
      updateAppVersion('newAppDownloaded', true);
      updateAppVersion('installerPath', reply?.content);
      stateProps.setIsNoticeInstallNewApp(true);
    } catch (e) {
      console.error('updater.download_app_windows_installer error:', e);
      log_error({ 'updater.download_app_windows_installer - error': e });
    } finally {
      updateAppVersion('updating', false);
    }
  }
}

// The function pack and the translation pack update the same way.
async function auto_update_pack(flag: 'functions' | 'i18n', stamp: string, action: string, interval_hours: number) {
  if (stores().app.isUpdating[flag] || !auto_updates_on()) return;
  const label = flag === 'functions' ? 'functions' : 'i18n';
  if (throttled(stamp, interval_hours, `Skip update ${label}, less than `)) return;
  claim_flag('isUpdating', flag);
  try {
    const reply = await call_action(action, {});
    console.log(`${label}.update ok:`, reply);
  } catch (e) {
    console.error(`${label}.update error:`, e);
    log_error({ [`${label}.update - error`]: error_text(e) });
  } finally {
    set_flag('isUpdating', flag, false);
  }
}

export function auto_update_functions(interval_hours: number): Promise<void> {
  return auto_update_pack('functions', 'functionsUpdateLastTime', 'updater.update_functions', interval_hours);
}

export function auto_update_i18n(interval_hours: number): Promise<void> {
  return auto_update_pack('i18n', 'i18nUpdateLastTime', 'updater.update_i18n', interval_hours);
}

// Once per start, five seconds after the platform is known: the application, then the packs.
export async function run_update_flow(stateProps: UpdateFlowProps): Promise<void> {
  await check_app_updates({ stateProps }).catch((e) => console.error('check_app_updates error:', e));
  await auto_update_functions(12).catch((e) => console.error('auto_update_functions error:', e));
  await auto_update_i18n(12).catch((e) => console.error('auto_update_i18n error:', e));
}
