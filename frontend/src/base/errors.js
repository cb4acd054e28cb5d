// What an error says, whatever was thrown or rejected: a bound call may reject with a plain
// object or a text instead of an Error.

/** The message of an error object; any other value as text (null gives "null"). */
export function errorText(value) {
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object' && typeof value.message === 'string') {
    return value.message;
  }
  return String(value);
}
