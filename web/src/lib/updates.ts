// The update flow: the application, function-pack and translation updates. The start-up runs
// them once, five seconds after the platform is known; the Settings page starts the application
// check by hand.
//
// The functions below are the flow's entry points as the pages call them. For now the
// application check only asks the self-update plugin and records the answer; the throttle,
// the switch and the platform downloads, and the two pack updates, come with the self-update
// work.
import { invoke } from './ipc';
import type { VersionRecord } from './stores';

// What the update flow needs of the shared context.
export interface UpdateFlowProps {
  platform: string | null;
  updateAppVersion: (key: keyof VersionRecord, value: unknown) => void;
  setIsNoticeInstallNewApp: (value: boolean) => void;
}

export interface CheckAppUpdatesArgs {
  interval_hours?: number;
  manual_check?: boolean;
  stateProps: UpdateFlowProps;
}

export async function check_app_updates({ manual_check = false, stateProps }: CheckAppUpdatesArgs): Promise<void> {
  const version = window.app.version;
  if (version.updating || version.checking) return;
  if (window.app.config.ui.switchAutoUpdate === false && !manual_check) return;
  console.log('Checking app updates...');
  stateProps.updateAppVersion('checking', true);
  try {
    const update = await invoke('plugin:updater|check', {});
    stateProps.updateAppVersion('checkFailed', false);
    if (!update) {
      stateProps.updateAppVersion('latest', window.app.version.current);
      return;
    }
    stateProps.updateAppVersion('latest', update.version);
    stateProps.updateAppVersion('newVerInfo', update.body);
  } catch (e) {
    // A failed check is not "up to date": `latest` keeps what it was.
    console.error('Failed to check app updates:', e);
    stateProps.updateAppVersion('checkFailed', true);
  } finally {
    stateProps.updateAppVersion('checking', false);
  }
}

export async function auto_update_functions(_interval_hours: number): Promise<void> {}

export async function auto_update_i18n(_interval_hours: number): Promise<void> {}

export async function run_update_flow(_stateProps: UpdateFlowProps): Promise<void> {}
