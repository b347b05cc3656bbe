import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import { call_action } from './lib/ipc';
import { get_lang, translate, translate_in } from './lib/i18n';
import { reparse_selection, update_selected_paths, type SelectionAction } from './lib/selection';
import {
  claim_flag,
  mark_file_functions_loaded,
  save_quamb_config,
  save_ui_config,
  set_app_version,
  set_flag,
  set_path_methods,
  set_tools,
  useStore,
  type JsonObject,
  type VersionRecord,
} from './lib/stores';
import { run_update_flow } from './lib/updates';

export interface PassingProps {
  isDebug: boolean | null;
  platform: string | null;
  uiConfig: JsonObject;
  parsedPaths: any[];
  setParsedPaths: (paths: any[]) => void;
  isNoticeInstallNewApp: boolean;
  setIsNoticeInstallNewApp: (value: boolean) => void;
  pathOfFileView: string;
  setPathOfFileView: (path: string) => void;
  selectedTaskId: string | null;
  setSelectedTaskId: (id: string | null) => void;
  showTaskResult: boolean;
  setShowTaskResult: (value: boolean) => void;
  showModalQuamb: boolean;
  setShowModalQuamb: (value: boolean) => void;
  showModalQuambFinder: boolean;
  setShowModalQuambFinder: (value: boolean) => void;
  selectedFileFunctionName: string;
  setSelectedFileFunctionName: (name: string) => void;
  supportedFileFunctions: JsonObject;
  setSupportedFileFunctions: (value: JsonObject) => void;
  appVersion: VersionRecord;
  T: typeof translate;
  get_lang: typeof get_lang;
  updateAppVersion: (key: keyof VersionRecord, value: unknown) => void;
  updateUiConfigItems: (items: JsonObject) => void;
  updateQuambConfigItems: (items: JsonObject) => void;
}

const SharedContext = createContext<PassingProps | null>(null);

// The newest shared props, for callbacks that outlive the component that started them
// (a task that ends after its page was left).
let latestProps: PassingProps | null = null;
export const current_props = (): PassingProps | null => latestProps;

export function useShared(): PassingProps {
  const value = useContext(SharedContext);
  if (!value) throw new Error('useShared outside SharedProvider');
  return value;
}

const once = (flag: string) => claim_flag('isLoading', flag);

function start_loading_packages(props: () => PassingProps): void {
  setTimeout(() => {
    if (once('toolFunctions')) {
      call_action('load.tools', {})
        .then(() => call_action('tool_data.get_all_tools', {}))
        .then((reply) => {
          const tools = reply?.content ?? null;
          for (const item of Object.values<any>(tools?.items ?? {})) {
            item.available = null;
            item.version = null;
            item.installing = false;
          }
          set_tools(tools);
        })
        .catch((e) => console.error('load.tools:', e))
        .finally(() => set_flag('isLoading', 'toolFunctions', false));
    }
    if (once('fileFunctions')) {
      call_action('load.file.functions', {})
        // A selection made in the first second was parsed against no packages at all.
        .then(() => reparse_selection(props()))
        .catch((e) => console.error('load.file.functions:', e))
        .finally(mark_file_functions_loaded);
    }
  }, 1000);
}

// What the core says of the environment, asked once per start.
function useEnvironment(): { isDebug: boolean | null; platform: string | null } {
  const [isDebug, setIsDebug] = useState<boolean | null>(null);
  const [platform, setPlatform] = useState<string | null>(null);
  useEffect(() => {
    if (once('isDebug')) {
      call_action('env.is_debug', {})
        .then((reply) => setIsDebug(reply?.content === true))
        .catch((e) => {
          console.error('Failed to get debug status:', e);
          setIsDebug(false);
        });
    }
    if (once('platform')) {
      call_action('env.platform', {})
        .then((reply) => setPlatform(reply?.content ?? null))
        .catch((e) => console.error('Failed to get platform:', e));
    }
  }, []);
  return { isDebug, platform };
}

// The pages' own shared state; a new object only when a value changes.
function usePageState() {
  const [parsedPaths, setParsedPaths] = useState<any[]>([]);
  const [isNoticeInstallNewApp, setIsNoticeInstallNewApp] = useState(false);
  const [pathOfFileView, setPathOfFileView] = useState('');
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null);
  const [showTaskResult, setShowTaskResult] = useState(false);
  const [showModalQuamb, setShowModalQuamb] = useState(false);
  const [showModalQuambFinder, setShowModalQuambFinder] = useState(false);
  const [selectedFileFunctionName, setSelectedFileFunctionName] = useState('');
  const [supportedFileFunctions, setSupportedFileFunctions] = useState<JsonObject>({});
  return useMemo(
    () => ({
      parsedPaths,
      setParsedPaths,
      isNoticeInstallNewApp,
      setIsNoticeInstallNewApp,
      pathOfFileView,
      setPathOfFileView,
      selectedTaskId,
      setSelectedTaskId,
      showTaskResult,
      setShowTaskResult,
      showModalQuamb,
      setShowModalQuamb,
      showModalQuambFinder,
      setShowModalQuambFinder,
      selectedFileFunctionName,
      setSelectedFileFunctionName,
      supportedFileFunctions,
      setSupportedFileFunctions,
    }),
    [
      parsedPaths,
      isNoticeInstallNewApp,
      pathOfFileView,
      selectedTaskId,
      showTaskResult,
      showModalQuamb,
      showModalQuambFinder,
      selectedFileFunctionName,
      supportedFileFunctions,
    ],
  );
}

// What the pages take from the global stores.
function useStoreProps() {
  // Replaced (never mutated) when they change, so a new object means new props for every page.
  const uiConfig = useStore((s) => s.app.config.ui);
  const appVersion = useStore((s) => s.app.version);
  // Every text a page shows goes through `T`; a new translation makes a new `T`, and so new
  // props for every page.
  const translation = useStore((s) => s.app.translation);
  const T = useMemo<typeof translate>(() => (key, args, walk) => translate_in(translation, key, args, walk), [translation]);
  return useMemo(() => ({ uiConfig, appVersion, T }), [uiConfig, appVersion, T]);
}

// The newest props for callbacks that outlive a render; the selection methods on the stores
// are bound once and read them on each call.
function useLatestProps(passingProps: PassingProps): MutableRefObject<PassingProps> {
  const propsRef = useRef(passingProps);
  useLayoutEffect(() => {
    propsRef.current = passingProps;
    latestProps = passingProps;
  }, [passingProps]);

  useLayoutEffect(() => {
    const bind = (action: SelectionAction) => (paths: Iterable<string> = []) =>
      update_selected_paths({ action, paths, stateProps: propsRef.current });
    set_path_methods({ append: bind('append'), remove: bind('remove'), clear: () => bind('clear')([]), replace: bind('replace') });
  }, []);
  return propsRef;
}

// Once the platform is known: the context menu of a release build, the update check.
function useStartedApp(isDebug: boolean | null, platform: string | null, propsRef: MutableRefObject<PassingProps>): void {
  useEffect(() => {
    if (isDebug !== false || !claim_flag('event_bounds', 'disable_context_menu')) return;
    window.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
  }, [isDebug]);

  useEffect(() => {
    if (platform == null || !claim_flag('event_bounds', 'update_timer')) return;
    // The end is marked so that whoever waits for a quiet page (the browser tests) can tell.
    setTimeout(() => void run_update_flow(propsRef.current).finally(() => set_flag('event_bounds', 'update_flow_ended', true)), 5000);
  }, [platform, propsRef]);
}

export function SharedProvider({ children }: { children: ReactNode }) {
  const { isDebug, platform } = useEnvironment();
  const page = usePageState();
  const fromStores = useStoreProps();
  const passingProps = useMemo<PassingProps>(
    () => ({
      isDebug,
      platform,
      ...page,
      ...fromStores,
      get_lang,
      updateAppVersion: set_app_version,
      updateUiConfigItems: save_ui_config,
      updateQuambConfigItems: save_quamb_config,
    }),
    [isDebug, platform, page, fromStores],
  );
  const propsRef = useLatestProps(passingProps);
  useEffect(() => start_loading_packages(() => propsRef.current), [propsRef]);
  useStartedApp(isDebug, platform, propsRef);

  return <SharedContext.Provider value={passingProps}>{children}</SharedContext.Provider>;
}
