import { create_stores } from '../lib/stores';

// A fresh set of stores and a fake bridge for each test file; a test installs the answers it needs.
export function reset_stores(): void {
  delete (window as any).app;
  create_stores();
}

export type FakeCore = (command: string, args: any) => any;

export function install_bridge(core: FakeCore): { calls: { command: string; args: any }[] } {
  const calls: { command: string; args: any }[] = [];
  window.__QUILLMARSH_IPC__ = async (command: string, args: any) => {
    calls.push({ command, args });
    return core(command, args);
  };
  return { calls };
}
