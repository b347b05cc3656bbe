// A placeholder page that proves the bridge: two answers fetched through IPC.

// The token of the test host's HTTP transport comes in the first page URL; kept for reloads.
function ipcToken() {
  const fromUrl = new URLSearchParams(location.search).get('token');
  if (fromUrl) sessionStorage.setItem('quillmarsh-token', fromUrl);
  return sessionStorage.getItem('quillmarsh-token') ?? '';
}

async function invoke(command, args) {
  if (typeof window.__QUILLMARSH_IPC__ === 'function') {
    try {
      return await window.__QUILLMARSH_IPC__(command, args);
    } catch (e) {
      throw typeof e === 'string' ? e : e?.message ?? String(e);
    }
  }
  const response = await fetch('/__ipc__', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quillmarsh-Token': ipcToken() },
    body: JSON.stringify({ command, args }),
  });
  const answer = await response.json();
  if ('err' in answer) throw answer.err;
  return answer.ok;
}

window.__QUILLMARSH_EVENT__ = () => {};

async function show() {
  const isDev = JSON.parse(await invoke('action_call', { action: 'is.dev', params: '{}' }));
  const version = await invoke('plugin:app|version', {});
  document.getElementById('is-dev').textContent = String(isDev);
  document.getElementById('version').textContent = version;
  await invoke('action_call', { action: 'log.info', params: JSON.stringify({ page: 'placeholder', isDev, version }) });
}

show().catch((e) => {
  document.getElementById('is-dev').textContent = `error: ${e}`;
});
