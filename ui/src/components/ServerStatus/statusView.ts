import type { ServerStatus } from '@/stores/types'

export type Indicator = 'running' | 'spinner' | 'stopped'

/** What the header's server control shows for a status. */
export function serverStatusView(status: ServerStatus | string): {
  indicator: Indicator
  label: string
} {
  switch (status) {
    case 'Running':
      return { indicator: 'running', label: 'Server running' }
    case 'Starting':
      return { indicator: 'spinner', label: 'Starting...' }
    case 'Stopping':
      return { indicator: 'spinner', label: 'Stopping...' }
    default:
      return { indicator: 'stopped', label: 'Server stopped' }
  }
}
