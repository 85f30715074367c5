export type BadgeVariant = 'default' | 'secondary' | 'destructive' | 'outline'

const base =
  'inline-flex w-fit shrink-0 items-center justify-center gap-1 overflow-hidden rounded-md border px-2 py-0.5 text-xs font-medium whitespace-nowrap [&>svg]:size-3'

const variants: Record<BadgeVariant, string> = {
  default: 'border-transparent bg-primary text-primary-foreground',
  secondary: 'border-transparent bg-secondary text-secondary-foreground',
  destructive: 'border-transparent bg-destructive text-white',
  outline: 'text-foreground',
}

/** Badge classes for plain elements where a component per badge would be too heavy (long tables). */
export function badgeClass(variant: BadgeVariant = 'default'): string {
  return `${base} ${variants[variant]}`
}
