/**
 * The recovery key cut after each dash, the dash kept with the group before
 * it ("0E6A-", "CF8A-", …, "91B2"): each piece is laid out whole, so a key
 * copied by hand never breaks inside a group.
 */
export function keyGroups(key: string): string[] {
  return key === '' ? [] : key.split(/(?<=-)/);
}
