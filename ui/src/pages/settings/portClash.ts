// The HTTP server and the Wyoming service cannot share a port: the second to
// start would fail on Ostrel itself. The core refuses such a save too.

export function serverPortTaken(port: number): string {
  return `Port ${port} is the server's port; choose another`
}

export function wyomingPortTaken(port: number): string {
  return `Port ${port} is the Home Assistant (Wyoming) port; choose another`
}

/** True when the field holds exactly `taken`. */
export function sameNumber(field: number | string, taken: number | null | undefined): boolean {
  return taken != null && Number(field) === taken
}
