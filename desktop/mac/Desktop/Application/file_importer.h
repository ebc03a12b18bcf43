// What the File menu's Import item asks for: choosing files and importing
// them into the active account. The delegate only forwards the command.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_FILE_IMPORTER_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_FILE_IMPORTER_H_

class FileImporter {
 public:
  virtual ~FileImporter() = default;
  virtual void ImportFile() = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_FILE_IMPORTER_H_
