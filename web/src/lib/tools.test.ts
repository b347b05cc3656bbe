import { beforeEach, describe, expect, it, vi } from 'vitest';
import toast from 'react-hot-toast/headless';
import { start_function_task } from './function-task-taker';
import { availability, check_tool_version, compare_dotted_versions, install_tool } from './tools';
import { reset_stores } from '../test/setup';

vi.mock('./function-task-taker', () => ({ start_function_task: vi.fn() }));
vi.mock('react-hot-toast/headless', () => ({ default: { error: vi.fn(), success: vi.fn() } }));

describe('compare_dotted_versions', () => {
  it.each([
    ['1.2', '1.10', -1],
    ['1.10', '1.2', 1],
    ['1.0', '1', 1],
    ['2', '2.0', -1],
    ['2.1', '2.1', 0],
    ['0.10.0', '0.9.5', 1],
  ])('%s against %s is %i', (a, b, expected) => {
    expect(compare_dotted_versions(a, b)).toBe(expected);
  });
});

describe('availability of a checked tool', () => {
  it.each([
    ['', undefined, { available: false }],
    ['3.1', undefined, { available: true }],
    ['1.9', { min: '1.10', max: '' }, { available: true, error: 'The installed version is too low: 1.9, at least 1.10 is required' }],
    ['2.5', { min: '', max: '2.4' }, { available: true, error: 'The installed version is too high: 2.5, at most 2.4 is required' }],
    ['1.10', { min: '1.10', max: '2' }, { available: true, error: undefined }],
  ])('version "%s" with range %j', (version, range, expected) => {
    expect(availability({ version, required_bin_version: range })).toEqual(expected);
  });
});

describe('an install', () => {
  const answers: Record<string, any> = {};
  beforeEach(() => {
    reset_stores();
    vi.mocked(toast.error).mockClear();
    vi.mocked(toast.success).mockClear();
    vi.mocked(start_function_task).mockImplementation(async ({ action_name, on_task_done }: any) => {
      const task = { result: answers[action_name] };
      on_task_done?.(task);
      return task as any;
    });
  });

  it.each([
    ['is installed when the check after it finds the tool', '1.4', 'success', '1.4'],
    ['fails when the check after it still finds no tool', '', 'error', ''],
  ])('%s', async (_name, version, toastKind, recorded) => {
    answers.install = { status: 'ok', message: '', output: null };
    answers.get_version = { status: 'ok', message: '', output: { version } };
    const record = { name: 'tool.model.x', profile: { title: { en: 'The model' } }, available: false, version: '', installing: false } as any;
    window.app.tools = { exe_names: [], model_names: [record.name], items: { [record.name]: record } } as any;
    await install_tool({ tool: record });
    await vi.waitFor(() => expect(record.installing).toBe(false));
    expect(record.version).toBe(recorded);
    expect(vi.mocked(toastKind === 'success' ? toast.success : toast.error)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(toastKind === 'success' ? toast.error : toast.success)).not.toHaveBeenCalled();
  });
});

describe('a version check', () => {
  beforeEach(() => reset_stores());

  // The model was there at the first check; its file has since been damaged.
  it.each([
    ['the first check of the run keeps what is known', false, '1.4', 0],
    ['a check again finds the model gone', true, '', 1],
  ])('%s', async (_name, again, version, runs) => {
    vi.mocked(start_function_task).mockReset();
    vi.mocked(start_function_task).mockImplementation(async ({ on_task_done }: any) => {
      const task = { result: { status: 'ok', message: '', output: { version: '' } } };
      on_task_done?.(task);
      return task as any;
    });
    const record = { name: 'tool.model.x', func_type: 'tool.model', available: true, version: '1.4', checked: true, error: 'Failed to get tool version: busy' } as any;
    window.app.tools = { exe_names: [], model_names: [record.name], items: { [record.name]: record } } as any;
    await check_tool_version({ tool: record, again });
    expect(vi.mocked(start_function_task)).toHaveBeenCalledTimes(runs);
    expect(record.version).toBe(version);
    expect(record.checking ?? false).toBe(false);
    if (again) expect(record.error).toBeUndefined();
  });
});
