// The History page's state and actions, apart from how they are drawn.
import { computed, ref, shallowRef } from 'vue'
import { errorText } from '@/lib/errors'
import { invoke } from '@/lib/ipc'
import { openFolder as openDirectory } from '@/lib/folder'
import { toast } from '@/lib/toast'
import { prepareAudio, releaseAudio } from '@/components/AudioPlayer/preparedAudio'
import { AudioUrls } from '@/pages/generate/audioUrls'
import { writeHandOver } from '@/pages/generate/savedState'
import { groupByDay } from './historyFormat'
import { searchFiles } from './historySearch'
import { takeListing } from './listingPrefetch'
import type { TtsFileInfo } from './ttsFile'

export interface HistoryModelOptions {
  storage?: Storage
  navigate: (path: string) => void
}

export function createHistoryModel(options: HistoryModelOptions) {
  const storage = options.storage ?? window.localStorage
  const files = shallowRef<TtsFileInfo[]>([])
  const loading = ref(false)
  const storageDir = ref<string | null>(null)
  const selected = shallowRef<TtsFileInfo | null>(null)
  /** The selected clip once its bytes are in: its object URL, the element that plays it, its length. */
  const clip = shallowRef<{ src: string; audio: HTMLAudioElement; seconds: number | null } | null>(
    null,
  )
  const audioSrc = computed(() => clip.value?.src ?? null)
  const urls = new AudioUrls()
  // Counts the reads started, so that a read overtaken by another choice is dropped.
  let reads = 0
  /** The search box's text; the grid shows the clips that match it. */
  const query = ref('')
  const shownFiles = computed(() => searchFiles(files.value, query.value))
  const groups = computed(() => groupByDay(shownFiles.value))

  async function load(): Promise<void> {
    // The first load of a visit takes over the listing the navigation started; when
    // it is already there the first render draws the grid, with no spinner before it.
    const early = takeListing()
    if (early && 'files' in early) {
      files.value = early.files
      return
    }
    loading.value = true
    try {
      files.value = await (early?.pending ?? invoke<TtsFileInfo[]>('list_tts_files'))
    } catch (error) {
      console.error('Failed to load audio files:', error)
      toast.error('Failed to load audio files')
    } finally {
      loading.value = false
    }
  }

  async function refresh(): Promise<void> {
    takeListing()
    await load()
    toast.success('Files refreshed')
  }

  async function fetchStorageDir(): Promise<void> {
    try {
      storageDir.value = await invoke<string>('get_tts_storage_dir')
    } catch (error) {
      console.error('Failed to get TTS storage directory:', error)
    }
  }

  // The directory is asked for after the listing: sync commands take turns on the
  // core's main thread, and the grid waits for the listing, not for the directory.
  async function open(): Promise<void> {
    await load()
    await fetchStorageDir()
  }

  async function select(file: TtsFileInfo): Promise<void> {
    if (selected.value?.file_path === file.file_path) {
      deselect()
      return
    }
    selected.value = file
    dropAudio()
    const read = reads
    try {
      const { url: src, seconds } = await urls.loadClip(file.file_path)
      // Another tile may have been chosen, or the panel closed, while this one was read.
      if (read !== reads) return
      // Loading starts here, before the player is drawn with the clip, and the player
      // is drawn with the length the element will report.
      clip.value = { src, audio: prepareAudio(src), seconds }
    } catch (error) {
      // Nobody waits for a read that another choice, or leaving the page, overtook.
      if (read !== reads) return
      console.error('Failed to load audio file:', error)
      toast.error('Failed to load audio file')
    }
  }

  function dropAudio(): void {
    reads++
    if (clip.value) releaseAudio(clip.value.audio)
    clip.value = null
  }

  function deselect(): void {
    selected.value = null
    dropAudio()
  }

  function onKeydown(event: KeyboardEvent): void {
    if (event.key === 'Escape' && selected.value) deselect()
  }

  async function openFolder(): Promise<void> {
    if (!storageDir.value) return
    try {
      await openDirectory(storageDir.value)
    } catch (error) {
      console.error('Failed to open folder:', error)
      toast.error('Failed to open folder', errorText(error))
    }
  }

  function reuseInGenerate(): void {
    const metadata = selected.value?.metadata
    if (!metadata) {
      toast.error('No metadata available to reuse')
      return
    }
    writeHandOver(storage, { text: metadata.text, voice: metadata.voice, speed: metadata.speed })
    options.navigate('/')
    toast.success('Settings copied to Generate page')
  }

  async function deleteSelected(): Promise<void> {
    const file = selected.value
    if (!file) return
    try {
      await invoke('delete_tts_file', { filePath: file.file_path })
    } catch (error) {
      console.error('Failed to delete file:', error)
      toast.error('Failed to delete file')
      return
    }
    files.value = files.value.filter((f) => f.file_path !== file.file_path)
    toast.success('File deleted')
    if (selected.value?.file_path === file.file_path) deselect()
  }

  /** Leaving the page: the clip's element lets go of its media, every object URL made here is revoked. */
  function close(): void {
    dropAudio()
    urls.close()
  }

  return {
    files,
    loading,
    storageDir,
    selected,
    clip,
    audioSrc,
    query,
    shownFiles,
    groups,
    urls,
    open,
    load,
    refresh,
    select,
    deselect,
    onKeydown,
    openFolder,
    reuseInGenerate,
    deleteSelected,
    close,
  }
}

export type HistoryModel = ReturnType<typeof createHistoryModel>
