// ExifTool comes from the system's package manager; the script only tells its version.
async function main({ action, task }) {
  if (action.name === 'get_version') {
    let version = '';
    try {
      const result = await qm_tool_call(task, 'tool.exe.exiftool', { arguments: ['-ver'] });
      version = qm_version_in(result.content);
    } catch (e) {
      // Not installed: an empty version makes the Tools page show how to install it.
    }
    task.result.output = { version };
    return;
  }
  if (action.name === 'install') {
    throw new Error('ExifTool is installed with the system package manager: see the links on the Tools page.');
  }
  throw new Error('Unknown action: ' + action.name);
}
