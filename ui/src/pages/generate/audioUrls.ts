// Playable in-memory audio made from a clip's bytes. Each page keeps the object
// URLs it made in one AudioUrls set and revokes them when they are no longer needed.
import { invoke } from '@/lib/ipc'
import { wavSeconds } from '@/lib/wavLength'

/** The bytes of a WAV file as the core hands them over (raw octets, or a JSON array of numbers). */
export async function readTtsFile(filePath: string): Promise<Uint8Array> {
  const bytes = await invoke<Uint8Array | number[]>('read_tts_file', { filePath })
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)
}

export class AudioUrls {
  private readonly live = new Set<string>()
  private closed = false

  /** Reads a file and makes an "audio/wav" object URL from it. */
  async load(filePath: string): Promise<string> {
    return this.urlOf(await readTtsFile(filePath))
  }

  /** Like load, with the clip's length from its header (null when it cannot be read there). */
  async loadClip(filePath: string): Promise<{ url: string; seconds: number | null }> {
    const bytes = await readTtsFile(filePath)
    return { url: this.urlOf(bytes), seconds: wavSeconds(bytes) }
  }

  private urlOf(bytes: Uint8Array): string {
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'audio/wav' }))
    // A read that ends after the page was left must not leave its URL behind.
    if (this.closed) {
      URL.revokeObjectURL(url)
      throw new Error('page closed')
    }
    this.live.add(url)
    return url
  }

  revoke(url: string | undefined): void {
    if (!url || !this.live.delete(url)) return
    URL.revokeObjectURL(url)
  }

  revokeAll(): void {
    for (const url of this.live) URL.revokeObjectURL(url)
    this.live.clear()
  }

  /** Revokes everything and every URL made from now on. */
  close(): void {
    this.closed = true
    this.revokeAll()
  }

  get size(): number {
    return this.live.size
  }
}
