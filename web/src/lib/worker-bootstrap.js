// Runs first inside a task's sandboxed frame (opaque origin, scripts only). It takes the one
// MessagePort the page hands over, builds the callbacks a package script expects, injects the
// package code as one script element and calls its main. Nothing else links the frame to the page.
// The frame document (task-frame.ts) calls this function with the names of the messages.
(MSG) => {
  let port = null;
  const pending = new Map();
  let nextCall = 1;

  const text_of = (e) => (typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));

  function call(kind, payload) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      port.postMessage({ type: MSG.call, id, kind, ...payload });
    });
  }

  // Results may hold values that cannot be cloned; send what JSON keeps of them instead.
  function send(message) {
    try {
      port.postMessage(message);
    } catch (e) {
      port.postMessage(JSON.parse(JSON.stringify(message)));
    }
  }

  function start(init) {
    const entry = init.entry;
    const translation = init.translation || {};
    const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
    const task = {
      task_id: entry.task_id,
      counter: entry.counter,
      result: entry.result,
      matches: entry.matches,
      methods: {},
    };
    const walk = task.counter.walk;

    async function visit(path, level, depth, fn) {
      walk.path_index += 1;
      if (depth !== -1 && level > depth) return;
      const reply = await call(MSG.readPath, { path });
      const info = (reply && reply.content) || {};
      const result = task.result;
      if (!info.is_exists) {
        result.counter.path_not_exist += 1;
        result.path_results.push({ status: 'ignored', src_path: path, dest_paths: [], output: null, message: 'Path does not exist' });
      } else if (info.is_dir) {
        const subs = Array.isArray(info.sub_paths) ? info.sub_paths : [];
        walk.path_total += subs.length;
        for (const sub of subs) await visit(sub, level + 1, depth, fn);
      } else {
        await fn(path);
      }
    }

    task.methods.invoke = (command, params) => call(MSG.invoke, { command, params });
    task.methods.get_language = () => init.lang;
    task.methods.translate = (key, args) => {
      let found = own(translation, key) ? translation[key] : undefined;
      if (found == null && own(translation.raw, key)) found = translation.raw[key];
      if (found == null) found = key;
      if (typeof found !== 'string') return '';
      (args || []).forEach((arg, i) => {
        found = found.split('{' + i + '}').join(String(arg));
      });
      return found;
    };
    task.methods.progress = (value, message) => send({ type: MSG.progress, value, message });
    task.methods.walk_path = async (task_id, input_paths, depth, fn) => {
      if (!task_id) throw new Error('Missing task id for walk_path');
      if (!input_paths || input_paths.length === 0) throw new Error('Missing input paths for walk_path');
      if (typeof fn !== 'function') throw new Error('Missing process function for walk_path');
      if (String(task_id) !== task.task_id) throw new Error('Unknown task id for walk_path: ' + task_id);
      const limit = depth == null || depth < 0 ? -1 : depth;
      if (limit === 0) return await fn(input_paths);
      walk.path_total = input_paths.length;
      if (limit === 1) {
        for (const path of input_paths) {
          walk.path_index += 1;
          await fn(path);
        }
        return;
      }
      const result = task.result;
      for (const path of input_paths) {
        try {
          await visit(path, 1, limit, fn);
        } catch (e) {
          result.counter.file_error += 1;
          result.path_results.push({ status: 'error', src_path: path, dest_paths: [], output: null, message: text_of(e) });
        }
      }
    };

    const script = document.createElement('script');
    script.textContent = [init.utils_code, init.code, 'window.task_function_main=main;'].join('\n');
    document.body.appendChild(script);

    let looks = 0;
    const look = () => {
      const main = window.task_function_main;
      if (typeof main !== 'function') {
        looks += 1;
        if (looks > 20) send({ type: MSG.notFound });
        else setTimeout(look, 50);
        return;
      }
      const settle = (type, extra) => send({ type, result: task.result, counter: task.counter, ...extra });
      let answer;
      try {
        answer = main({ action: entry.action, task });
      } catch (e) {
        settle(MSG.rejected, { error: text_of(e) });
        return;
      }
      if (!answer || typeof answer.then !== 'function') {
        settle(MSG.rejected, { error: 'main did not return a promise' });
        return;
      }
      answer.then(
        () => settle(MSG.fulfilled),
        (e) => settle(MSG.rejected, { error: text_of(e) }),
      );
    };
    look();
  }

  window.addEventListener('message', (event) => {
    if (port || event.source !== window.parent || !event.ports || !event.ports[0]) return;
    if (!event.data || event.data.type !== MSG.init) return;
    port = event.ports[0];
    port.onmessage = (e) => {
      const m = e.data;
      if (!m || m.type !== MSG.reply || !pending.has(m.id)) return;
      const waiter = pending.get(m.id);
      pending.delete(m.id);
      if (m.ok) waiter.resolve(m.value);
      else waiter.reject(m.error);
    };
    start(event.data);
  });
}
