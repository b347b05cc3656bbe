// Runs a shipped function's worker the way a task frame does (web/src/lib/worker-bootstrap.js):
// the pack's own scripts, their core commands answered by a test host.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.js';

const pack = path.join(repoRoot, 'resources', 'functions');

/**
 * Answers run_worker(folder, parameters, before_command) for the host that `current_host()` gives
 * at each command (a test may stop the host and start another one). run_worker calls the worker's
 * main with the methods a task frame hands it and answers the task's result; `before_command` may
 * act before a command reaches the core.
 */
export function worker_runner(current_host) {
  return async function run_worker(folder, parameters, before_command = async () => {}) {
    const utils = readFileSync(path.join(pack, '_utils', 'file.js'), 'utf8');
    const main = new Function(`${utils}\n${readFileSync(path.join(pack, 'files', folder, 'worker.js'), 'utf8')}\nreturn main;`)();
    const result = { status: 'ok', message: '', output: null, path_results: [], counter: { file_ok: 0, file_error: 0, file_ignored: 0, path_not_exist: 0 } };
    const counter = { walk: { path_index: 0, path_total: 0 } };
    const walk = counter.walk;
    const ipc = async (command, params) => {
      const answer = await current_host().ipc('file_function_command_invoke', { command, params: JSON.stringify(params) });
      if ('err' in answer) throw answer.err;
      return typeof answer.ok === 'string' ? JSON.parse(answer.ok) : answer.ok;
    };
    const invoke = async (command, params) => {
      await before_command(command, params);
      return ipc(command, params);
    };
    // As the frame walks: a path that is not there is ignored, anything else that is no folder
    // (a pipe, a device) goes to the worker.
    const visit = async (p, level, depth, fn) => {
      walk.path_index += 1;
      if (depth !== -1 && level > depth) return;
      const info = (await ipc('path.read', { path: p, list_sub_paths: true })).content ?? {};
      if (!info.is_exists) {
        result.counter.path_not_exist += 1;
        result.path_results.push({ status: 'ignored', src_path: p, dest_paths: [], output: null, message: 'Path does not exist' });
      } else if (info.is_dir) {
        const subs = Array.isArray(info.sub_paths) ? info.sub_paths : [];
        walk.path_total += subs.length;
        for (const sub of subs) await visit(sub, level + 1, depth, fn);
      } else {
        await fn(p);
      }
    };
    const walk_path = async (_id, input_paths, depth, fn) => {
      const limit = depth == null || depth < 0 ? -1 : depth;
      if (limit === 0) return fn(input_paths);
      walk.path_total = input_paths.length;
      if (limit === 1) {
        for (const p of input_paths) {
          walk.path_index += 1;
          await fn(p);
        }
        return;
      }
      for (const p of input_paths) {
        try {
          await visit(p, 1, limit, fn);
        } catch (e) {
          result.counter.file_error += 1;
          result.path_results.push({ status: 'error', src_path: p, dest_paths: [], output: null, message: typeof e === 'string' ? e : String(e?.message ?? e) });
        }
      }
    };
    const task = { task_id: 'worker-test', methods: { invoke, walk_path, progress: () => {} }, counter, result, matches: {} };
    await main({ action: { name: 'main', parameters }, task });
    return result;
  };
}

/**
 * A check that a hidden draft made in `folder` after this call has something in it: the work
 * that fills it is under way. Drafts there before are not counted.
 */
export function draft_filling(folder) {
  const earlier = new Set(readdirSync(folder));
  return () =>
    readdirSync(folder).some((n) => {
      if (!n.startsWith('.qm-') || earlier.has(n)) return false;
      try {
        return readdirSync(path.join(folder, n)).length > 0;
      } catch {
        return false;
      }
    });
}
