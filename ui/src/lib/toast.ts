// The window's toasts: plain, success and error, each a title with an optional description.
import { toast as sonner } from 'vue-sonner'

export const toast = {
  show(title: string, description?: string): void {
    sonner(title, description === undefined ? undefined : { description })
  },
  success(title: string, description?: string): void {
    sonner.success(title, description === undefined ? undefined : { description })
  },
  error(title: string, description?: string): void {
    sonner.error(title, description === undefined ? undefined : { description })
  },
}
