#include "capture/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace quorvel {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Everything the libjpeg callbacks touch. The vector lives outside the
// function that calls setjmp, so a longjmp skips no C++ destructor.
struct JpegJob {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_destination_mgr dest;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  std::vector<std::uint8_t>* out;
  std::vector<JSAMPROW>* rows;  // every row of the picture, handed over in one call
  const RgbaImage* picture;
  int quality;
};

JpegJob* job_of(j_common_ptr c) { return static_cast<JpegJob*>(c->client_data); }

void on_error(j_common_ptr c) {
  JpegJob* job = job_of(c);
  (*c->err->format_message)(c, job->message);
  std::longjmp(job->jump, 1);
}

void on_message(j_common_ptr, int) {}  // warnings and traces stay quiet

void dest_init(j_compress_ptr c) {
  JpegJob* job = job_of(reinterpret_cast<j_common_ptr>(c));
  job->out->resize(kChunk);
  c->dest->next_output_byte = job->out->data();
  c->dest->free_in_buffer = job->out->size();
}

boolean dest_grow(j_compress_ptr c) {
  JpegJob* job = job_of(reinterpret_cast<j_common_ptr>(c));
  const std::size_t used = job->out->size();
  job->out->resize(used * 2);
  c->dest->next_output_byte = job->out->data() + used;
  c->dest->free_in_buffer = job->out->size() - used;
  return TRUE;
}

void dest_term(j_compress_ptr c) {
  JpegJob* job = job_of(reinterpret_cast<j_common_ptr>(c));
  job->out->resize(job->out->size() - c->dest->free_in_buffer);
}

// Only plain data between setjmp and the end: a longjmp out of libjpeg is safe.
bool compress(JpegJob& job) {
  jpeg_compress_struct& cinfo = job.cinfo;
  cinfo.err = jpeg_std_error(&job.err);
  job.err.error_exit = on_error;
  job.err.emit_message = on_message;
  if (setjmp(job.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.client_data = &job;
  job.dest.init_destination = dest_init;
  job.dest.empty_output_buffer = dest_grow;
  job.dest.term_destination = dest_term;
  cinfo.dest = &job.dest;

  cinfo.image_width = job.picture->width;
  cinfo.image_height = job.picture->height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;  // the alpha byte is skipped
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);  // components 1, 2, 3; tables 0, 1, 1
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  // The Annex K tables scaled by 200 - 2q percent, each entry limited to 1..255.
  jpeg_set_linear_quality(&cinfo, 200 - 2 * job.quality, TRUE);
  cinfo.optimize_coding = FALSE;  // the standard Huffman tables
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;

  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    jpeg_write_scanlines(&cinfo, job.rows->data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<EncodedFrame> encode_jpeg_frame(const RgbaImage& picture, int quality) {
  EncodedFrame frame{"jpeg", {}, true};
  std::vector<JSAMPROW> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) rows[y] = const_cast<JSAMPROW>(picture.row(y));
  JpegJob job{};
  job.out = &frame.data;
  job.rows = &rows;
  job.picture = &picture;
  job.quality = quality;
  if (!compress(job)) return err(std::string("jpeg encode failed: ") + job.message);
  return frame;
}

}  // namespace quorvel
