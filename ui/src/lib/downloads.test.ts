import { beforeEach, describe, expect, it, vi } from 'vitest'
import { emit, listenerCount, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { reportDownloads } from './downloads'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

beforeEach(() => {
  resetIpc()
  resetToasts()
})

describe('download reports', () => {
  it('toasts success with the saved path, failure with the cause, and nothing for a cancel', () => {
    const stop = reportDownloads()
    emit('download-cancelled', { fileName: 'Hi - Heart.wav' })
    expect(toast.success).not.toHaveBeenCalled()
    expect(toast.error).not.toHaveBeenCalled()

    emit('download-finished', {
      fileName: 'Hi - Heart.wav',
      path: '/home/u/Downloads/Hi - Heart.wav',
    })
    expect(toast.success).toHaveBeenCalledWith(
      'Audio saved',
      'Saved to /home/u/Downloads/Hi - Heart.wav',
    )
    emit('download-finished', { fileName: 'pronunciations.json', path: '/tmp/pronunciations.json' })
    expect(toast.success).toHaveBeenLastCalledWith(
      'File saved',
      'Saved to /tmp/pronunciations.json',
    )
    emit('download-failed', { fileName: 'Hi - Heart.wav', error: 'Permission denied' })
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to download file',
      'Hi - Heart.wav: Permission denied',
    )

    stop()
    expect(listenerCount('download-finished') + listenerCount('download-failed')).toBe(0)
  })
})
