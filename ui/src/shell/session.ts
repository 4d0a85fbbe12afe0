export interface UserInfo {
  id: string;
  email: string;
  name: string | null;
}

/** A signed-in user record as the sign-in commands answer it, or null. */
export function as_user(value: unknown): UserInfo | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return {
    id: v.id === undefined || v.id === null ? "" : String(v.id),
    email: typeof v.email === "string" ? v.email : "",
    name: typeof v.name === "string" ? v.name : null,
  };
}
