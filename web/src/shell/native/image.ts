// The shell's image resource: pixels held by the shell and named by a resource id.
import { shellInvoke } from './core';

export class Image {
  private constructor(readonly rid: number) {}

  static async new(rgba: Uint8Array, width: number, height: number): Promise<Image> {
    return new Image(await shellInvoke<number>('plugin:image|new', { rgba: Array.from(rgba), width, height }));
  }
  static async fromBytes(bytes: Uint8Array): Promise<Image> {
    return new Image(await shellInvoke<number>('plugin:image|from_bytes', { bytes: Array.from(bytes) }));
  }
  static async fromPath(path: string): Promise<Image> {
    return new Image(await shellInvoke<number>('plugin:image|from_path', { path }));
  }
  async rgba(): Promise<Uint8Array> {
    return new Uint8Array(await shellInvoke<number[]>('plugin:image|rgba', { rid: this.rid }));
  }
  size(): Promise<{ width: number; height: number }> {
    return shellInvoke('plugin:image|size', { rid: this.rid });
  }
  close(): Promise<void> {
    return shellInvoke('plugin:resources|close', { rid: this.rid });
  }
}
