// Opening History asks for the listing as the navigation starts, and the page
// appears together with its grid once the listing is there (or after HOLD_MS,
// showing its spinner). Otherwise the page swap is painted in a frame of its own
// while the listing is on its way, and that frame holds up the listing's answer.
// Lives in the entry chunk: the route guard runs before the page's code is loaded.
import { invoke } from '@/lib/ipc'
import type { TtsFileInfo } from './ttsFile'

/** The longest the previous page stays while the listing is read. */
export const HOLD_MS = 150

type Listing = { files: TtsFileInfo[] } | { pending: Promise<TtsFileInfo[]> }

let listing: Listing | null = null

/** Starts the listing and resolves once it is there (or failed), or after `holdMs`. */
export function prefetchListing(holdMs = HOLD_MS): Promise<void> {
  const pending = invoke<TtsFileInfo[]>('list_tts_files')
  const entry: Listing = { pending }
  listing = entry
  const arrived = pending.then(
    (files) => {
      if (listing === entry) listing = { files }
    },
    () => {},
  )
  return Promise.race([arrived, new Promise<void>((done) => setTimeout(done, holdMs))])
}

/** The listing started for this visit: its files when it is there, or the call in flight. */
export function takeListing(): Listing | null {
  const taken = listing
  listing = null
  return taken
}
