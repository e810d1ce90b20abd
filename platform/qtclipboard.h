// The system clipboard for Pixkit over QClipboard. Blocks set between Open and Close are
// published together as one QMimeData at Close, so other programs see one consistent offer.
#pragma once

#include <memory>

#include "host/pxhost.h"

class QMimeData;

class TQtClipboard : public pixkit::TPxClipboard {
public:
  TQtClipboard();
  ~TQtClipboard() override;

  bool Open() override;
  void Close() override;
  void Clear() override;
  std::vector<std::string> Formats() override;
  bool HasFormat(const std::string& Mime) override;
  bool GetData(const std::string& Mime, std::vector<uint8_t>& Data) override;
  bool SetData(const std::string& Mime, std::vector<uint8_t> Data) override;

private:
  const QMimeData* Offer() const;

  std::unique_ptr<QMimeData> fPending;
};

// Makes a TQtClipboard Pixkit's default clipboard unless one is installed already.
void InstallQtClipboard();
