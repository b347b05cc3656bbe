import type { PassingProps } from '../context';

// The application, function-pack and translation updates run from here, once per start,
// five seconds after the platform is known.
export async function run_update_flow(_stateProps: PassingProps): Promise<void> {}
