// What "Clear Edits and Settings" needs of the code that keeps the document
// index open in the data folder: the index closed before the folder is
// removed, and opened afresh in a folder made anew after it, so that
// indexing never goes on into removed files.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_DOCUMENT_INDEX_HOLDER_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_DOCUMENT_INDEX_HOLDER_H_

class DocumentIndexHolder {
 public:
  virtual ~DocumentIndexHolder() = default;
  // Engine owners made until the reopen index nothing. Only while none
  // runs: their indexers refer to the index.
  virtual void CloseDocumentIndex() = 0;
  virtual void ReopenDocumentIndex() = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_DOCUMENT_INDEX_HOLDER_H_
