export interface ProfileFields {
  first_name: string;
  last_name: string;
  username: string;
  phone_number: string;
}

/**
 * The PATCH body of the profile form: names and phone as typed, a blank username as null, and
 * `avatar_url` only when the photo changes (a new upload's URL, or null to remove it).
 */
export function profileBody(fields: ProfileFields, photo: { uploaded?: string; remove: boolean }): Record<string, unknown> {
  const username = fields.username.trim();
  const body: Record<string, unknown> = {
    first_name: fields.first_name,
    last_name: fields.last_name,
    username: username === "" ? null : username,
    phone_number: fields.phone_number,
  };
  if (photo.uploaded !== undefined) body.avatar_url = photo.uploaded;
  else if (photo.remove) body.avatar_url = null;
  return body;
}
