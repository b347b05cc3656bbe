import type { VersionRecord } from './stores';

// What the update flow needs of the shared context.
export interface UpdateFlowProps {
  platform: string | null;
  updateAppVersion: (key: keyof VersionRecord, value: unknown) => void;
  setIsNoticeInstallNewApp: (value: boolean) => void;
}

// The application, function-pack and translation updates run from here, once per start,
// five seconds after the platform is known.
export async function run_update_flow(_stateProps: UpdateFlowProps): Promise<void> {}
