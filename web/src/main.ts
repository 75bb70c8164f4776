import 'pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/settings.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { preloadTextFaces } from './shell/text-faces';
import { keepKeyFocusInView, trackInputKind } from './shell/page-focus';
import { applyThemeBoot } from './shell/theme';
// Modules that plug their stores and views into the shell register here, before the mount.
import './library/register.svelte';
import './player/register';
import './search/register';
import './song/register';
import './sync/register';
import './ai/register';

if (/android/i.test(navigator.userAgent)) document.documentElement.classList.add('android');
// The last palette and theme, before anything is drawn, so a restart never flashes the defaults.
applyThemeBoot();

const target = document.getElementById('app')!;
if (location.hash === '#qlr-gallery') {
  void import('./shell/Gallery.svelte').then((m) => mount(m.default, { target }));
} else if (location.hash === '#qlr-bench-karaoke') {
  void import('./song/KaraokeBench.svelte').then((m) => mount(m.default, { target }));
} else {
  preloadTextFaces(document.fonts as unknown as Iterable<FontFace> | undefined);
  trackInputKind();
  keepKeyFocusInView();
  mount(App, { target });
}
