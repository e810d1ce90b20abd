// TPxNativeJPEG: the adapter over the libjpeg linked into the program.
#include "formats/jpeg/nativejpeg.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "model/pxsettings.h"

namespace pixkit {

// Connects the program's streams and exceptions to libjpeg. A caller takes the shared engine from
// PxJpegEngine, allocates a decompressor or compressor, attaches an error manager, creates the
// libjpeg object, sets up the stream, and then runs header or parameter calls, start, scanlines
// and finish. Data passes through a buffer in the source or destination record, which the stream
// callbacks find through client_data. Most calls that can fail inside libjpeg go through Call,
// which turns its longjmp into an exception or a plain failure result. The error manager must be
// attached before the create call, because Call already reaches it through cinfo->err.
static_assert(kJpegErrSofUnsupported == JERR_SOF_UNSUPPORTED);
static_assert(kJpegErrTooLittleData == JERR_TOO_LITTLE_DATA);
static_assert(kJpegErrOutOfMemory == JERR_OUT_OF_MEMORY);
// The setters and getters below convert between these enums by plain numeric casts, so a mismatch
// here would silently select another colour space. JCS_EXT_BGR comes from libjpeg-turbo's header;
// a libjpeg without that extension does not compile here.
static_assert(pxjcsGrayscale == JCS_GRAYSCALE && pxjcsRGB == JCS_RGB && pxjcsYCbCr == JCS_YCbCr);
static_assert(pxjcsCMYK == JCS_CMYK && pxjcsYCCK == JCS_YCCK && pxjcsBGR == JCS_EXT_BGR);
static_assert(kJpegHeaderOk == JPEG_HEADER_OK && kJpegHeaderTablesOnly == JPEG_HEADER_TABLES_ONLY);
static_assert(ioJPEG_ISLOW == JDCT_ISLOW && ioJPEG_IFAST == JDCT_IFAST &&
              ioJPEG_FLOAT == JDCT_FLOAT);

namespace {

constexpr size_t kStreamBufferSize = 65536;

// Both texts show the code plus one: code 60 gives #61, code 54 gives #55.
std::string JpegErrorText(int code) {
  if (code == kJpegErrSofUnsupported) return "JPEG Corrupted (#61)";
  return "Unsupported JPEG process (#" + std::to_string(code + 1) + ")";
}

} // namespace

EPxJpegException::EPxJpegException(int Code, std::string Detail)
    : EPxException(JpegErrorText(Code)), fCode(Code), fDetail(std::move(Detail)) {}

TPxImagingEngine& ActiveJPEGEngine() {
  return PxGlobals().ActiveJPEGEngine;
}

// One engine object is shared by all callers and stays owned by this function, so it must not be
// deleted. It has no fields: all state is in the records passed to its methods. Any setting other
// than the two tested, pxenAuto included, gets the native engine.
TPxGenericJPEG* PxJpegEngine(TPxImagingEngine Engine) {
  static TPxNativeJPEG native;
  if (Engine == pxenWIC || Engine == pxenNone) return nullptr;
  return &native;
}

// ---- Engine objects

// Standard layout, so that libjpeg's jpeg_error_mgr pointer converts back to the whole record.
struct TPxJpegErrorManager {
  // Must stay the first member, because ErrorsOf casts cinfo->err, which points here, to the whole
  // record.
  jpeg_error_mgr pub;
  // Set again by each Guarded call, so a longjmp lands in a frame that is still active.
  std::jmp_buf jump;
  bool* aborting;
  bool abortingsEnabled;
  int warnings;
  // Code of the latest warning or fatal error, whereas errorCode below is written for fatal errors
  // alone and decides what is raised.
  int lastCode;
  int errorCode;
  bool hitEndOfImage;         // the entropy decoder needed data but found the end of the image
  char text[JMSG_LENGTH_MAX]; // libjpeg's text of the fatal error, or our own
};

// The stream and the flag are borrowed, so both must outlive the reading. pub.next_input_byte
// points into buffer, which therefore must not be resized while libjpeg is reading.
struct TPxJpegSource {
  jpeg_source_mgr pub{};
  TPxStream* stream = nullptr;
  bool* aborting = nullptr;
  std::vector<uint8_t> buffer;
  bool startOfFile = true;
  bool exhausted = false;
};

// cinfo.client_data, cinfo.src and cinfo.progress point back into this record, so it must stay at
// one address and not be copied or moved once set up.
struct TPxJpegDecompressor {
  jpeg_decompress_struct cinfo{};
  jpeg_progress_mgr progress{};
  TPxJpegSource source;
  bool created = false;
};

struct TPxJpegDestination {
  jpeg_destination_mgr pub{};
  TPxStream* stream = nullptr;
  bool* aborting = nullptr;
  std::vector<uint8_t> buffer;
};

// Like the decompressor, this record is reached through its own cinfo.client_data and must keep
// its address.
struct TPxJpegCompressor {
  jpeg_compress_struct cinfo{};
  TPxJpegDestination destination;
  bool created = false;
};

namespace {

TPxJpegErrorManager& ErrorsOf(j_common_ptr cinfo) {
  return *reinterpret_cast<TPxJpegErrorManager*>(cinfo->err);
}

// ---- Error manager callbacks

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  TPxJpegErrorManager& err = ErrorsOf(cinfo);
  err.errorCode = err.pub.msg_code;
  err.lastCode = err.pub.msg_code;
  // Text already present, as left by OnProgress, wins over libjpeg's own message for the code.
  if (!err.text[0]) err.pub.format_message(cinfo, err.text);
  if (err.abortingsEnabled && err.aborting) *err.aborting = true;
  // Control resumes at the setjmp in Guarded; libjpeg requires that this callback does not return.
  std::longjmp(err.jump, 1);
}

// Level -1 marks a warning about damaged data, after which decoding goes on. Warnings are only
// counted and remembered here; nothing is raised, so a caller has to ask for them.
void OnEmitMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return; // trace messages
  TPxJpegErrorManager& err = ErrorsOf(cinfo);
  ++err.warnings;
  err.lastCode = err.pub.msg_code;
  // Running into a restart marker is recovered at that marker; running into the end of the
  // image means the rest of the image is missing.
  if (err.pub.msg_code == JWRN_HIT_MARKER && cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_EOI)
    err.hitEndOfImage = true;
}

// Does nothing, so that libjpeg prints no message to the standard error output.
void OnOutputMessage(j_common_ptr) {}

// Runs one libjpeg call; a fatal error inside it comes back here through longjmp and gives
// false. Nothing between the setjmp and the libjpeg code owns a destructor.
template <class F> [[gnu::noinline]] bool Guarded(TPxJpegErrorManager& err, F&& call) {
  // The first pass gets 0 and runs the call; a longjmp from OnErrorExit arrives here a second time
  // with 1. Results that the lambda stores by reference live in the caller's frame, not in the one
  // holding the setjmp.
  if (setjmp(err.jump) != 0) return false;
  call();
  return true;
}

// Raises the error recorded by a failed guarded call, except libjpeg's "too few scanlines".
void RaiseUnlessTooLittleData(TPxJpegErrorManager& err) {
  if (err.errorCode != kJpegErrTooLittleData) throw EPxJpegException(err.errorCode, err.text);
}

// True means the call completed, false means too few scanlines, and other fatal errors throw. The
// throw happens after Guarded has returned, so the exception does not pass through libjpeg's C
// frames. On false, a result variable set by the lambda keeps its initial value, for example 0
// lines.
template <class F> bool Call(j_common_ptr cinfo, F&& call) {
  TPxJpegErrorManager& err = ErrorsOf(cinfo);
  if (Guarded(err, call)) return true;
  RaiseUnlessTooLittleData(err);
  return false;
}

// ---- Source manager over a TPxStream

TPxJpegSource& SourceOf(j_decompress_ptr cinfo) {
  return static_cast<TPxJpegDecompressor*>(cinfo->client_data)->source;
}

void OnInitSource(j_decompress_ptr) {}

// Called when libjpeg has used up the buffer. Exceptions from the stream are caught here because
// they must not unwind through C code. Once exhausted is set the stream is not read again, and
// each further call supplies the same two marker bytes.
boolean OnFillInputBuffer(j_decompress_ptr cinfo) {
  TPxJpegSource& src = SourceOf(cinfo);
  size_t got = 0;
  if (!src.exhausted) {
    try {
      got = src.stream->Read(src.buffer.data(), src.buffer.size());
    } catch (...) {
      got = 0; // a failing stream ends the data like its end would
    }
  }
  if (got == 0) {
    // No byte was ever delivered, so there is no image at all and the whole operation is flagged;
    // data that ends later only sets exhausted.
    if (src.startOfFile && src.aborting) *src.aborting = true;
    src.exhausted = true;
    // A fake end of image lets libjpeg finish what it has.
    src.buffer[0] = 0xFF;
    src.buffer[1] = JPEG_EOI;
    got = 2;
    WARNMS(cinfo, JWRN_JPEG_EOF);
  }
  src.pub.next_input_byte = src.buffer.data();
  src.pub.bytes_in_buffer = got;
  src.startOfFile = false;
  // FALSE would ask libjpeg to suspend and wait for more data; this source always has something to
  // deliver, so suspension does not arise.
  return TRUE;
}

// Skips first within the buffer and then in the stream. With 1000 bytes buffered and 5000 to skip,
// the buffer is emptied and the stream moves on by 4000. If only 3000 bytes remain there, it goes
// to the end, and the next fill finds no data and supplies the end marker.
void OnSkipInputData(j_decompress_ptr cinfo, long count) {
  TPxJpegSource& src = SourceOf(cinfo);
  if (count <= 0) return;
  size_t wanted = size_t(count);
  if (wanted <= src.pub.bytes_in_buffer) {
    src.pub.next_input_byte += wanted;
    src.pub.bytes_in_buffer -= wanted;
    return;
  }
  wanted -= src.pub.bytes_in_buffer;
  // An empty buffer makes libjpeg call OnFillInputBuffer before it takes another byte, so reading
  // resumes at the new stream position.
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = src.buffer.data();
  if (src.exhausted) return;
  // Skip in the stream itself, never past its end: a length from the file is not trusted.
  try {
    const int64_t left = src.stream->Remaining();
    if (int64_t(wanted) > left) {
      src.stream->Seek(0, soEnd);
    } else {
      src.stream->Seek(int64_t(wanted), soCurrent);
    }
  } catch (...) {
    src.exhausted = true;
  }
}

void OnTermSource(j_decompress_ptr) {}

// ---- Destination manager over a TPxStream

TPxJpegDestination& DestinationOf(j_compress_ptr cinfo) {
  return static_cast<TPxJpegCompressor*>(cinfo->client_data)->destination;
}

// Reports failure through the abort flag alone, since an exception must not cross libjpeg. The
// compressor carries on after a failed or short write, so the caller has to check the flag to
// learn that output is missing.
void WriteOut(TPxJpegDestination& dst, size_t count) {
  if (count == 0) return;
  bool ok = false;
  try {
    ok = dst.stream->Write(dst.buffer.data(), count) == count;
  } catch (...) {
    ok = false;
  }
  if (!ok && dst.aborting) *dst.aborting = true;
}

// Runs from jpeg_start_compress, which is why Comp_SetupWriteStream leaves the output pointers
// alone.
void OnInitDestination(j_compress_ptr cinfo) {
  TPxJpegDestination& dst = DestinationOf(cinfo);
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
}

boolean OnEmptyOutputBuffer(j_compress_ptr cinfo) {
  TPxJpegDestination& dst = DestinationOf(cinfo);
  // Writes the whole buffer and ignores free_in_buffer: by libjpeg's rules the buffer is full at
  // this call, while the pointer and count in the record may be out of date.
  WriteOut(dst, dst.buffer.size());
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
  return TRUE;
}

// Runs from jpeg_finish_compress and writes the part-filled last buffer: with 65000 of 65536 bytes
// still free, 536 go out. Destroying the compressor without finishing does not get here, so that
// tail would be lost.
void OnTermDestination(j_compress_ptr cinfo) {
  TPxJpegDestination& dst = DestinationOf(cinfo);
  WriteOut(dst, dst.buffer.size() - dst.pub.free_in_buffer);
  dst.pub.next_output_byte = dst.buffer.data();
  dst.pub.free_in_buffer = dst.buffer.size();
}

// Stops files that repeat scans without end (each scan costs a pass over the whole image).
void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int maxScans = PxGlobals().Limits.MaxJpegScans;
  // Scan numbers start at 1, so a limit of 100 lets scan 100 through and stops at scan 101.
  if (d->input_scan_number > maxScans) {
    // The text must be stored before ERREXIT, because OnErrorExit fills it in only when it is
    // empty. It reaches the caller as the exception's Detail.
    std::snprintf(ErrorsOf(cinfo).text, JMSG_LENGTH_MAX, "the file has more than %d scans",
                  maxScans);
    ERREXIT(cinfo, JERR_NOTIMPL);
  }
}

j_common_ptr Common(TPxJpegDecompressor* D) {
  return reinterpret_cast<j_common_ptr>(&D->cinfo);
}
j_common_ptr Common(TPxJpegCompressor* C) {
  return reinterpret_cast<j_common_ptr>(&C->cinfo);
}

const jpeg_marker_struct* MarkerOf(TPxJpegMarkerHandle M) {
  return static_cast<const jpeg_marker_struct*>(M);
}

} // namespace

// ---- Error manager

TPxJpegErrorManager* TPxNativeJPEG::CreateErrorManager(bool* Aborting) {
  // The braces zero the record, which gives the empty text and the zero codes and counts that the
  // callbacks start from.
  auto* e = new TPxJpegErrorManager{};
  // Fills in libjpeg's defaults, including format_message and the message table, so it has to come
  // before the three replacements below.
  jpeg_std_error(&e->pub);
  e->pub.error_exit = OnErrorExit;
  e->pub.emit_message = OnEmitMessage;
  e->pub.output_message = OnOutputMessage;
  e->aborting = Aborting;
  e->abortingsEnabled = true;
  return e;
}

void TPxNativeJPEG::FreeErrorManager(TPxJpegErrorManager* E) {
  delete E;
}
void TPxNativeJPEG::DisableAbortings(TPxJpegErrorManager* E) {
  E->abortingsEnabled = false;
}
int TPxNativeJPEG::GetNumWarnings(TPxJpegErrorManager* E) {
  return E->warnings;
}
int TPxNativeJPEG::GetErrMsgCode(TPxJpegErrorManager* E) {
  return E->lastCode;
}

// ---- Decompression

TPxJpegDecompressor* TPxNativeJPEG::Decomp_AllocDecompStruct() {
  // The caller owns the result and releases it with Decomp_FreeDecompStruct. At this point it is
  // only memory: the error manager must be set and Decomp_CreateDecompress called before other
  // libjpeg work.
  auto* d = new TPxJpegDecompressor;
  d->cinfo.client_data = d;
  return d;
}

void TPxNativeJPEG::Decomp_FreeDecompStruct(TPxJpegDecompressor* D) {
  if (!D) return;
  Decomp_DestroyDecompress(D);
  delete D;
}

// Stores a pointer without taking ownership, so the error manager must be freed after the
// decompressor is finished with.
void TPxNativeJPEG::Decomp_SetErrorManager(TPxJpegDecompressor* D, TPxJpegErrorManager* E) {
  D->cinfo.err = &E->pub;
}

void TPxNativeJPEG::Decomp_CreateDecompress(TPxJpegDecompressor* D) {
  Call(Common(D), [&] { jpeg_create_decompress(&D->cinfo); });
  D->cinfo.client_data = D;
  // Reached only if creation did not throw; otherwise created stays false and the destroy call
  // leaves the object alone.
  D->created = true;
  // The memory manager exists only after creation, and creation clears most of cinfo, so this
  // limit and the progress hook must be set afterwards. The cap at LONG_MAX matters where long has
  // 32 bits and the configured limit is larger.
  D->cinfo.mem->max_memory_to_use =
      long(std::min<int64_t>(PxGlobals().Limits.JpegMemoryBytes(), LONG_MAX));
  D->progress.progress_monitor = OnProgress;
  D->cinfo.progress = &D->progress;
}

// The created flag makes a second call harmless, so Decomp_FreeDecompStruct can follow an explicit
// destroy.
void TPxNativeJPEG::Decomp_DestroyDecompress(TPxJpegDecompressor* D) {
  if (!D || !D->created) return;
  jpeg_destroy_decompress(&D->cinfo);
  D->created = false;
}

void TPxNativeJPEG::Decomp_SetupReadStream(TPxJpegDecompressor* D, TPxStream& Stream,
                                           bool* Aborting) {
  // Gives unread bytes back to an earlier stream before the record is pointed at the new one.
  Decomp_CleanupReadStream(D);
  TPxJpegSource& src = D->source;
  src.buffer.resize(kStreamBufferSize);
  src.stream = &Stream;
  src.aborting = Aborting;
  src.startOfFile = true;
  src.exhausted = false;
  src.pub.init_source = OnInitSource;
  src.pub.fill_input_buffer = OnFillInputBuffer;
  src.pub.skip_input_data = OnSkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = OnTermSource;
  // Starting with no bytes makes libjpeg's first read call OnFillInputBuffer, so nothing is read
  // from the stream before then.
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  D->cinfo.src = &src.pub;
}

void TPxNativeJPEG::Decomp_CleanupReadStream(TPxJpegDecompressor* D) {
  TPxJpegSource& src = D->source;
  if (!src.stream) return;
  // Hand back what was read ahead but not consumed.
  if (!src.exhausted && src.pub.bytes_in_buffer > 0) {
    try {
      src.stream->Seek(-int64_t(src.pub.bytes_in_buffer), soCurrent);
    } catch (...) {
    }
  }
  src.pub.bytes_in_buffer = 0;
  // Marks the source as detached, so a second cleanup returns early and does not seek back twice.
  src.stream = nullptr;
}

int TPxNativeJPEG::Decomp_ReadHeader(TPxJpegDecompressor* D, bool RequireImage) {
  int result = 0;
  Call(Common(D), [&] { result = jpeg_read_header(&D->cinfo, RequireImage ? TRUE : FALSE); });
  return result;
}

// Call before Decomp_ReadHeader, since libjpeg drops markers it meets without a save request.
// Longer markers are cut to LengthLimit, and GetMarkerLength then gives the saved length, not the
// one in the file.
void TPxNativeJPEG::Decomp_SaveMarkers(TPxJpegDecompressor* D, int MarkerCode,
                                       unsigned LengthLimit) {
  Call(Common(D), [&] { jpeg_save_markers(&D->cinfo, MarkerCode, LengthLimit); });
}

bool TPxNativeJPEG::Decomp_StartDecompress(TPxJpegDecompressor* D) {
  bool started = false;
  Call(Common(D), [&] { started = jpeg_start_decompress(&D->cinfo) != 0; });
  return started;
}

// The output sizes are settled by Decomp_StartDecompress and include scaling, unlike
// Decomp_GetImageWidth and Decomp_GetImageHeight, which give the size stored in the file.
int TPxNativeJPEG::Decomp_GetOutputWidth(TPxJpegDecompressor* D) {
  return int(D->cinfo.output_width);
}
int TPxNativeJPEG::Decomp_GetOutputHeight(TPxJpegDecompressor* D) {
  return int(D->cinfo.output_height);
}
int TPxNativeJPEG::Decomp_GetOutputComponents(TPxJpegDecompressor* D) {
  return D->cinfo.output_components;
}
int TPxNativeJPEG::Decomp_GetOutputScanline(TPxJpegDecompressor* D) {
  return int(D->cinfo.output_scanline);
}

// The count can be below MaxLines, so callers loop until Decomp_GetOutputScanline reaches the
// output height.
int TPxNativeJPEG::Decomp_ReadScanlines(TPxJpegDecompressor* D, uint8_t** Rows, int MaxLines) {
  JDIMENSION lines = 0;
  Call(Common(D), [&] { lines = jpeg_read_scanlines(&D->cinfo, Rows, JDIMENSION(MaxLines)); });
  return int(lines);
}

// On success libjpeg also releases the image's memory, including the saved markers, so marker data
// must be used or copied before this call.
bool TPxNativeJPEG::Decomp_FinishDecompress(TPxJpegDecompressor* D) {
  return Call(Common(D), [&] { jpeg_finish_decompress(&D->cinfo); });
}

// Set this, the DCT method and the scale between Decomp_ReadHeader and Decomp_StartDecompress:
// reading the header resets them to defaults, and starting fixes them.
void TPxNativeJPEG::Decomp_SetOutColorSpace(TPxJpegDecompressor* D, TPxJpegColorSpace Value) {
  D->cinfo.out_color_space = J_COLOR_SPACE(Value);
}
TPxJpegColorSpace TPxNativeJPEG::Decomp_GetOutColorSpace(TPxJpegDecompressor* D) {
  return TPxJpegColorSpace(D->cinfo.out_color_space);
}
TPxJpegColorSpace TPxNativeJPEG::Decomp_GetJpegColorSpace(TPxJpegDecompressor* D) {
  return TPxJpegColorSpace(D->cinfo.jpeg_color_space);
}
void TPxNativeJPEG::Decomp_SetDCTMethod(TPxJpegDecompressor* D, TIOJPEGDctMethod Value) {
  D->cinfo.dct_method = J_DCT_METHOD(Value);
}
int TPxNativeJPEG::Decomp_GetDensityUnit(TPxJpegDecompressor* D) {
  return D->cinfo.density_unit;
}
int TPxNativeJPEG::Decomp_GetXDensity(TPxJpegDecompressor* D) {
  return D->cinfo.X_density;
}
int TPxNativeJPEG::Decomp_GetYDensity(TPxJpegDecompressor* D) {
  return D->cinfo.Y_density;
}
bool TPxNativeJPEG::Decomp_GetProgressiveMode(TPxJpegDecompressor* D) {
  return D->cinfo.progressive_mode != 0;
}
int TPxNativeJPEG::Decomp_GetImageWidth(TPxJpegDecompressor* D) {
  return int(D->cinfo.image_width);
}
int TPxNativeJPEG::Decomp_GetImageHeight(TPxJpegDecompressor* D) {
  return int(D->cinfo.image_height);
}
// For a 17 x 17 image with 2 x 2 luma sampling, luma is 3 x 3 blocks, rounded up to 4 x 4 = 16;
// each of the two chroma components is 2 x 2 = 4. The total is 24 blocks.
int64_t TPxNativeJPEG::Decomp_GetHuffmanBlockCount(TPxJpegDecompressor* D) {
  if (D->cinfo.arith_code) return 0;
  // Blocks rounded up to whole sampling units, per component, as libjpeg sizes its buffers.
  auto roundUp = [](int64_t value, int64_t unit) {
    return unit > 0 ? (value + unit - 1) / unit * unit : value;
  };
  int64_t blocks = 0;
  for (int i = 0; i < D->cinfo.num_components; ++i) {
    const jpeg_component_info& c = D->cinfo.comp_info[i];
    blocks +=
        roundUp(c.width_in_blocks, c.h_samp_factor) * roundUp(c.height_in_blocks, c.v_samp_factor);
  }
  return blocks;
}
// A fraction of 1/8 turns a 1600 x 1200 image into 200 x 150 output.
void TPxNativeJPEG::Decomp_SetScale(TPxJpegDecompressor* D, unsigned Numerator,
                                    unsigned Denominator) {
  D->cinfo.scale_num = Numerator;
  D->cinfo.scale_denom = Denominator;
}

// The handles point into libjpeg's own memory; callers neither free them nor keep them beyond
// finish or destroy.
TPxJpegMarkerHandle TPxNativeJPEG::Decomp_GetMarkerList(TPxJpegDecompressor* D) {
  return D->cinfo.marker_list;
}
int TPxNativeJPEG::GetMarkerID(TPxJpegMarkerHandle M) {
  return MarkerOf(M)->marker;
}
const uint8_t* TPxNativeJPEG::GetMarkerData(TPxJpegMarkerHandle M) {
  return MarkerOf(M)->data;
}
unsigned TPxNativeJPEG::GetMarkerLength(TPxJpegMarkerHandle M) {
  return MarkerOf(M)->data_length;
}
TPxJpegMarkerHandle TPxNativeJPEG::GetMarkerNext(TPxJpegMarkerHandle M) {
  return MarkerOf(M)->next;
}
bool TPxNativeJPEG::HasMarkers(TPxJpegMarkerHandle M) {
  return M != nullptr;
}

bool TPxNativeJPEG::Decomp_InputExhausted(TPxJpegDecompressor* D) {
  return D->source.exhausted;
}

bool TPxNativeJPEG::Decomp_DataEnded(TPxJpegDecompressor* D) {
  // The null test covers a decompressor that has no error manager yet, which ErrorsOf could not
  // handle.
  return D->source.exhausted || (D->cinfo.err && ErrorsOf(Common(D)).hitEndOfImage);
}

// ---- Compression

TPxJpegCompressor* TPxNativeJPEG::Comp_AllocCompStruct() {
  auto* c = new TPxJpegCompressor;
  c->cinfo.client_data = c;
  return c;
}

void TPxNativeJPEG::Comp_FreeCompStruct(TPxJpegCompressor* C) {
  if (!C) return;
  Comp_DestroyCompress(C);
  delete C;
}

void TPxNativeJPEG::Comp_SetErrorManager(TPxJpegCompressor* C, TPxJpegErrorManager* E) {
  C->cinfo.err = &E->pub;
}

// Needs the error manager attached first. As on the reading side, created is set only when no
// exception left the call, so a failed object is not destroyed.
void TPxNativeJPEG::Comp_CreateCompress(TPxJpegCompressor* C) {
  Call(Common(C), [&] { jpeg_create_compress(&C->cinfo); });
  C->cinfo.client_data = C;
  C->created = true;
}

void TPxNativeJPEG::Comp_DestroyCompress(TPxJpegCompressor* C) {
  if (!C || !C->created) return;
  jpeg_destroy_compress(&C->cinfo);
  C->created = false;
}

void TPxNativeJPEG::Comp_SetupWriteStream(TPxJpegCompressor* C, TPxStream& Stream, bool* Aborting) {
  TPxJpegDestination& dst = C->destination;
  dst.buffer.resize(kStreamBufferSize);
  dst.stream = &Stream;
  dst.aborting = Aborting;
  dst.pub.init_destination = OnInitDestination;
  dst.pub.empty_output_buffer = OnEmptyOutputBuffer;
  dst.pub.term_destination = OnTermDestination;
  C->cinfo.dest = &dst.pub;
}

// Only detaches the stream and flushes nothing; the last bytes are written by Comp_FinishCompress,
// which has to come first.
void TPxNativeJPEG::Comp_CleanupWriteStream(TPxJpegCompressor* C) {
  C->destination.stream = nullptr;
  C->cinfo.dest = nullptr;
}

void TPxNativeJPEG::Comp_SetImageWidth(TPxJpegCompressor* C, int Value) {
  C->cinfo.image_width = JDIMENSION(Value);
}
void TPxNativeJPEG::Comp_SetImageHeight(TPxJpegCompressor* C, int Value) {
  C->cinfo.image_height = JDIMENSION(Value);
}
void TPxNativeJPEG::Comp_SetInputComponents(TPxJpegCompressor* C, int Value) {
  C->cinfo.input_components = Value;
}
// Must be set before Comp_SetDefaults, which derives the file's colour space from it.
void TPxNativeJPEG::Comp_SetInColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) {
  C->cinfo.in_color_space = J_COLOR_SPACE(Value);
}
// Also resets the components' sampling factors and the JFIF header flag, so Comp_SetSampleFactor
// and Comp_SetWriteJFIFHeader belong after it.
void TPxNativeJPEG::Comp_SetColorSpace(TPxJpegCompressor* C, TPxJpegColorSpace Value) {
  Call(Common(C), [&] { jpeg_set_colorspace(&C->cinfo, J_COLOR_SPACE(Value)); });
}
// Resets quality, density, DCT method, smoothing and Huffman optimization, so their setters must
// follow this call to have an effect.
void TPxNativeJPEG::Comp_SetDefaults(TPxJpegCompressor* C) {
  Call(Common(C), [&] { jpeg_set_defaults(&C->cinfo); });
}
void TPxNativeJPEG::Comp_SetDensityUnit(TPxJpegCompressor* C, int Value) {
  C->cinfo.density_unit = UINT8(Value);
}
void TPxNativeJPEG::Comp_SetXDensity(TPxJpegCompressor* C, int Value) {
  // The field has 16 bits: without the clamp 70000 would wrap to 4464. Zero and negative values
  // become 1.
  C->cinfo.X_density = UINT16(std::clamp(Value, 1, 65535));
}
void TPxNativeJPEG::Comp_SetYDensity(TPxJpegCompressor* C, int Value) {
  C->cinfo.Y_density = UINT16(std::clamp(Value, 1, 65535));
}
void TPxNativeJPEG::Comp_SetDCTMethod(TPxJpegCompressor* C, TIOJPEGDctMethod Value) {
  C->cinfo.dct_method = J_DCT_METHOD(Value);
}
void TPxNativeJPEG::Comp_SetOptimizeCoding(TPxJpegCompressor* C, bool Value) {
  C->cinfo.optimize_coding = Value ? TRUE : FALSE;
}
void TPxNativeJPEG::Comp_SetSmoothingFactor(TPxJpegCompressor* C, int Value) {
  C->cinfo.smoothing_factor = std::clamp(Value, 0, 100);
}
// ForceBaseline limits quantization table entries to 255, which matters at low quality, where
// scaled entries can be larger.
void TPxNativeJPEG::Comp_SetQuality(TPxJpegCompressor* C, int Quality, bool ForceBaseline) {
  Call(Common(C), [&] { jpeg_set_quality(&C->cinfo, Quality, ForceBaseline ? TRUE : FALSE); });
}
void TPxNativeJPEG::Comp_SetSampleFactor(TPxJpegCompressor* C, int Component, int Horizontal,
                                         int Vertical) {
  // Before the defaults are set num_components is 0 and comp_info is null, so a call made too
  // early is ignored. Grayscale likewise ignores components 1 and 2.
  if (Component < 0 || Component >= C->cinfo.num_components) return;
  C->cinfo.comp_info[Component].h_samp_factor = Horizontal;
  C->cinfo.comp_info[Component].v_samp_factor = Vertical;
}
void TPxNativeJPEG::Comp_SetWriteJFIFHeader(TPxJpegCompressor* C, bool Value) {
  C->cinfo.write_JFIF_header = Value ? TRUE : FALSE;
}
// Builds the scan script from the current component count and colour space, so those must be final
// by now.
void TPxNativeJPEG::Comp_SimpleProgression(TPxJpegCompressor* C) {
  Call(Common(C), [&] { jpeg_simple_progression(&C->cinfo); });
}
// Fixes the parameters and writes the start of the file, so the setters above belong before it.
void TPxNativeJPEG::Comp_StartCompress(TPxJpegCompressor* C, bool WriteAllTables) {
  Call(Common(C), [&] { jpeg_start_compress(&C->cinfo, WriteAllTables ? TRUE : FALSE); });
}
// libjpeg accepts extra markers only after Comp_StartCompress and before the first scanline.
void TPxNativeJPEG::Comp_WriteMarker(TPxJpegCompressor* C, int Marker, const uint8_t* Data,
                                     unsigned Length) {
  Call(Common(C), [&] { jpeg_write_marker(&C->cinfo, Marker, Data, Length); });
}
int TPxNativeJPEG::Comp_GetNextScanlineIndex(TPxJpegCompressor* C) {
  return int(C->cinfo.next_scanline);
}
int TPxNativeJPEG::Comp_WriteScanlines(TPxJpegCompressor* C, uint8_t** Rows, int Lines) {
  JDIMENSION written = 0;
  Call(Common(C), [&] { written = jpeg_write_scanlines(&C->cinfo, Rows, JDIMENSION(Lines)); });
  return int(written);
}
// Completes the coding and flushes the buffer through OnTermDestination. A false result means
// fewer rows were written than the image height, so the file is incomplete; a failed stream write
// shows only in the abort flag.
bool TPxNativeJPEG::Comp_FinishCompress(TPxJpegCompressor* C) {
  return Call(Common(C), [&] { jpeg_finish_compress(&C->cinfo); });
}

} // namespace pixkit
