// pdf.js documents are held by their worker until released; the queue's page reading and the
// preview's drawing both let theirs go here.

/** Releases a document without waiting; a failure to release is no one's concern. */
export function releaseDocument(doc) {
  try {
    Promise.resolve(doc.destroy()).catch(() => {});
  } catch {
    // A document that cannot be released is left to the garbage collector.
  }
}
