import type { SelectOption } from '@/components/Select/types'

export const SPEED_VALUES = ['0.5', '0.75', '1', '1.25', '1.5', '2'] as const

export function speedOptions(normalLabel = '1x (Normal)'): SelectOption[] {
  return SPEED_VALUES.map((value) => ({ value, label: value === '1' ? normalLabel : `${value}x` }))
}
