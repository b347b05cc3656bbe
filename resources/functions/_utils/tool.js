// Shared helpers handed to every tool's script.

// One core command; answers the whole result.
async function qm_tool_call(task, command, params) {
  const result = await task.methods.invoke(command, params);
  if (result && result.status === 'error') throw new Error(result.message || command + ' failed');
  return result;
}

// The first dotted version number in a program's output ("12.57" from "12.57\n").
function qm_version_in(text) {
  const found = String(text || '').match(/\d+(?:\.\d+)+|\d+/);
  return found ? found[0] : '';
}
