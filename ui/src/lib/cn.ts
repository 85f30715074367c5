// Joins class names, skipping empty and false values.
export type ClassValue = string | false | null | undefined | ClassValue[] | Record<string, boolean | undefined>

export function cn(...values: ClassValue[]): string {
  const out: string[] = []
  const add = (value: ClassValue): void => {
    if (!value) return
    if (typeof value === 'string') out.push(value)
    else if (Array.isArray(value)) value.forEach(add)
    else for (const [name, on] of Object.entries(value)) if (on) out.push(name)
  }
  values.forEach(add)
  return out.join(' ')
}
