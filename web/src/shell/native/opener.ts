// Hands addresses to the desktop's default handler (http, https, mailto and tel only).
import { shellInvoke } from './core';

export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  return shellInvoke('plugin:opener|open_url', { url: String(url), with: openWith });
}

export function revealItemInDir(path: string): Promise<void> {
  return shellInvoke('plugin:opener|reveal_item_in_dir', { path });
}
