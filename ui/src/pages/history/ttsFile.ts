// One clip of the audio library as the core lists it.
export interface TtsFileMetadata {
  text: string
  voice: string
  speed: number
  created_at: number
}

export interface TtsFileInfo {
  file_path: string
  file_name: string
  created_at: number
  file_size: number
  metadata: TtsFileMetadata | null
}
