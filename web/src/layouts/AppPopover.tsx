import { Button } from '@heroui/react';
import toast from 'react-hot-toast/headless';
import { LuX } from 'react-icons/lu';
import { useShared } from '../context';
import { call_action, error_text } from '../lib/ipc';
import { stores } from '../lib/stores';

// Offers a downloaded installer.
export default function AppPopover() {
  const { T, appVersion, isNoticeInstallNewApp, setIsNoticeInstallNewApp } = useShared();
  const install = async () => {
    try {
      await call_action('url.open', { url: stores().app.version.installerPath });
    } catch (e) {
      toast.error(error_text(e), { duration: 2000 });
    }
    setIsNoticeInstallNewApp(false);
  };
  return (
    <div id="app-popover" className={isNoticeInstallNewApp ? 'show' : ''}>
      {isNoticeInstallNewApp && (
        <div className="relative flex flex-col gap-2 rounded-xl bg-content1 p-4 pr-10 shadow-lg">
          <Button
            isIconOnly
            radius="full"
            size="sm"
            variant="light"
            aria-label="Close"
            className="absolute right-1 top-1"
            onPress={() => setIsNoticeInstallNewApp(false)}
          >
            <LuX />
          </Button>
          <span className="text-small text-default-500">{T('app.version.new-ver-downloaded')}</span>
          <span className="font-bold">Quillmarsh v{appVersion.latest}</span>
          <Button color="primary" size="sm" onPress={install}>
            {T('app.version.install-now')}
          </Button>
        </div>
      )}
    </div>
  );
}
