// The metadata a read left in the parameter block, as key/value pairs for `info`: the EXIF
// fields by name (only those the file held), GPS positions in signed decimal degrees, and the
// presence and sizes of the EXIF, maker note, XMP, IPTC and ICC blocks.
#pragma once

#include <string>
#include <vector>

namespace pixkit {
class TIOParams;
}

namespace qbcli {

struct MetadataField {
  std::string key;
  std::string value;
  bool isText = false; // a text (quoted in JSON) rather than a number
};

std::vector<MetadataField> MetadataFields(const pixkit::TIOParams& params);

} // namespace qbcli
