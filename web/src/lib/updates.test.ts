import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_bridge, reset_stores } from '../test/setup';
import { check_app_updates, run_update_flow, type UpdateFlowProps } from './updates';
import type { VersionRecord } from './stores';

const HOUR = 3600 * 1000;
const found = { available: true, version: '0.8.0', body: { en: 'Faster' }, currentVersion: '0.7.3', date: '2026-12-01', rid: 7 };

// A fake core answering the update commands; `check` is what the plugin answers (or throws).
function core(check: () => any) {
  return install_bridge(async (command, args) => {
    if (command === 'plugin:updater|check') return check();
    if (command === 'config_call') return 'null';
    if (command === 'action_call') {
      if (args.action === 'updater.download_app_windows_installer') return JSON.stringify({ status: 'ok', content: '/dl/setup.exe' });
      return JSON.stringify({ status: 'ok', message: 'Functions updated', content: '1.0.0' });
    }
    if (command === 'plugin:updater|download_and_install') return null;
    throw new Error('unexpected ' + command);
  });
}

function props(platform: string): UpdateFlowProps & { notice: boolean[] } {
  const notice: boolean[] = [];
  return {
    platform,
    notice,
    updateAppVersion: (key: keyof VersionRecord, value: unknown) => {
      window.app.version = { ...window.app.version, [key]: value };
    },
    setIsNoticeInstallNewApp: (value: boolean) => notice.push(value),
  };
}

const sent = (calls: { command: string; args: any }[]) =>
  calls.map((c) => (c.command === 'action_call' ? c.args.action : c.command === 'config_call' ? `set ${c.args.params}` : c.command));

describe('the update flow', () => {
  beforeEach(() => {
    reset_stores();
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-17T10:00:00Z'));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('runs the three steps on the first start and saves their stamps', async () => {
    const { calls } = core(() => null);
    window.app.version.current = '0.7.3';
    await run_update_flow(props('linux'));
    const now = Date.now();
    expect(sent(calls)).toEqual([
      `set {"appUpdatesCheckingLastTime":${now}}`,
      'plugin:updater|check',
      `set {"functionsUpdateLastTime":${now}}`,
      'updater.update_functions',
      `set {"i18nUpdateLastTime":${now}}`,
      'updater.update_i18n',
    ]);
    expect(window.app.version.latest).toBe('0.7.3');
  });

  it('only logs its skip lines within twelve hours of the last run', async () => {
    const { calls } = core(() => null);
    const recent = Date.now() - 11 * HOUR;
    window.app.config.ui = { appUpdatesCheckingLastTime: recent, functionsUpdateLastTime: recent, i18nUpdateLastTime: recent };
    await run_update_flow(props('linux'));
    expect(calls).toEqual([]);
    expect(vi.mocked(console.log).mock.calls.map((c) => c[0])).toEqual([
      'Skip check app updates, less than ',
      'Skip update functions, less than ',
      'Skip update i18n, less than ',
    ]);
  });

  it('checks by hand with automatic updates off and keeps the stamp', async () => {
    const { calls } = core(() => null);
    window.app.config.ui = { switchAutoUpdate: false, appUpdatesCheckingLastTime: 5 };
    await run_update_flow(props('linux'));
    expect(calls).toEqual([]);
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: props('linux') });
    expect(sent(calls)).toEqual(['plugin:updater|check']);
    expect(window.app.config.ui.appUpdatesCheckingLastTime).toBe(5);
  });

  it.each([
    ['the server cannot be reached', 'Failed to check for updates: Could not connect to server', 'unreachable'],
    ['its certificate is refused', 'certificate verify failed', 'unreachable'],
    ['the build has no update key', 'self-update is not available in this build', 'unavailable'],
    ['the build has no updater at all', 'plugin:updater|check is not available in this build', 'unavailable'],
  ])('keeps the last known version and says why when %s', async (_name, error, reason) => {
    core(() => {
      throw error;
    });
    window.app.version.latest = '0.7.3';
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: props('linux') });
    expect(window.app.version).toMatchObject({ latest: '0.7.3', checking: false, checkFailed: reason });
    core(() => null);
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: props('linux') });
    expect(window.app.version.checkFailed).toBe(false);
  });

  it.each([
    ['linux', [], undefined],
    ['windows', ['updater.download_app_windows_installer'], '/dl/setup.exe'],
    ['macos', ['plugin:updater|download_and_install'], undefined],
  ])('fetches a found update as %s does', async (platform, fetches, installer) => {
    const { calls } = core(() => found);
    const p = props(platform);
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: p });
    await vi.runAllTimersAsync();
    expect(window.app.version).toMatchObject({ latest: '0.8.0', newVerInfo: { en: 'Faster' }, updating: false });
    expect(sent(calls).slice(1)).toEqual(fetches);
    expect(window.app.version.installerPath).toBe(installer);
    expect(p.notice).toEqual(platform === 'windows' ? [true] : []);
    if (platform === 'macos') expect(window.app.version.newAppReady).toBe(true);
    if (platform === 'macos') expect(calls[1].args.rid).toBe(7);
  });
});
