// Recorded toasts for unit tests: vi.mock('@/lib/toast', () => import('@/test/toastMock')).
import { vi } from 'vitest'

export const toast = {
  show: vi.fn(),
  success: vi.fn(),
  error: vi.fn(),
}

export function resetToasts(): void {
  toast.show.mockReset()
  toast.success.mockReset()
  toast.error.mockReset()
}
