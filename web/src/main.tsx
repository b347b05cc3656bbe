import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import './app.css';
import { SharedProvider } from './context';
import { init_ipc, call_action, get_config_all } from './lib/ipc';
import { get_lang } from './lib/i18n';
import { create_stores, reset_prepared, set_languages, set_languages_error, set_quamb_config, set_translation, set_ui_config } from './lib/stores';
import { router } from './router';

// A language without translation files (a system language we do not ship, or "c") would show
// bare keys everywhere; English stands in for it.
async function load_translation(code: string) {
  const content = (await call_action('i18n.load.translation', { lang_code: code }))?.content;
  const empty = !content || typeof content !== 'object' || Object.keys(content).length === 0;
  if (!empty || code === 'en') return content;
  return (await call_action('i18n.load.translation', { lang_code: 'en' }))?.content;
}

create_stores();
reset_prepared();
init_ipc();

get_config_all('ui')
  .then((ui) => {
    const config = ui && typeof ui === 'object' ? ui : {};
    if (!('switchAutoUpdate' in config)) config.switchAutoUpdate = true;
    set_ui_config(config);
    call_action('i18n.load.languages', {})
      .then((reply) => {
        set_languages(Array.isArray(reply?.content) ? reply.content : []);
      })
      .catch((e) => {
        console.error('Failed to load languages:', e);
        set_languages_error('Failed to load languages: ' + e);
      });
    load_translation(get_lang())
      .then(set_translation)
      .catch((e) => console.error('i18n.load.translation:', e));
  })
  .catch((e) => console.error('get_config_all.ui:', e));

get_config_all('file_function')
  .then((quambs) => {
    set_quamb_config(quambs && typeof quambs === 'object' ? quambs : {});
  })
  .catch((e) => console.error('get_config_all.file_function:', e));

createRoot(document.getElementById('root')!).render(
  <SharedProvider>
    <RouterProvider router={router} />
  </SharedProvider>,
);
