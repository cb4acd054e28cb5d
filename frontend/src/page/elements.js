// The element registry: every element with an id, looked up once at start-up,
// under a lower camel case name derived from the id.

const NAME_EXCEPTIONS = new Map([['global-notice-host', 'noticeHost']]);

function camelCase(id) {
  return id.replace(/-+([a-z0-9])/gi, (_, c) => c.toUpperCase());
}

/** "upload-dropzone" -> "uploadDropzone", "wish-close-btn" -> "wishCloseButton". */
export function elementNameForId(id) {
  if (NAME_EXCEPTIONS.has(id)) return NAME_EXCEPTIONS.get(id);
  if (id.endsWith('-btn')) return `${camelCase(id.slice(0, -4))}Button`;
  return camelCase(id);
}

/** Builds the registry from the document as it stands now. */
export function collectElements(doc) {
  const elements = {};
  for (const el of doc.querySelectorAll('[id]')) {
    const name = elementNameForId(el.id);
    if (!(name in elements)) elements[name] = el;
  }
  elements.invoiceTabs = Array.from(doc.querySelectorAll('.invoice-tab'));
  elements.serviceCardBody = doc.querySelector('.service-card-body');
  return elements;
}
