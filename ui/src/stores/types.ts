// The core's records as they cross to the UI (snake-case keys as the core writes them).

export type ServerStatus = 'Stopped' | 'Starting' | 'Running' | 'Stopping'

export interface AppSettings {
  default_voice: string
  default_speed: number
  port: number
  /** Absent counts as true. */
  delete_files_on_remove?: boolean
}

/** Where a server that holds its port listens. */
export interface ListenAddress {
  host: string
  port: number
}

export interface AppState {
  settings: AppSettings
  server_status: ServerStatus
  /** Present while the server holds its port (Starting or Running). */
  listening?: ListenAddress
}

export type TtsStatus = 'idle' | 'initializing' | 'ready' | 'error'
export type TtsInitPhase = 'InstallingDependencies' | 'InitializingPipeline' | 'Ready'

export type LogLevel = 'Info' | 'Warning' | 'Error' | 'Debug'
export type LogCategory = 'System' | 'Server' | 'Api'

export interface LogEntry {
  timestamp: string
  level: LogLevel
  category: LogCategory
  message: string
  details: string | null
}

/** A "tts-init-progress" payload: one long step of a first start, with numbers. */
export interface SetupProgress {
  step: 'runtime' | 'packages' | 'model'
  action: 'downloading' | 'installing' | 'unpacking'
  item: string
  index: number | null
  count: number | null
  bytes_done: number
  bytes_total: number | null
  bytes_per_second: number | null
}

/** What `get_tts_failure` answers while the initialisation has failed. */
export interface TtsFailure {
  error: string
  advice: string
  details: string
  retryable: boolean
}
