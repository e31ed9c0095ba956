// The toolkit's memory comes from the system heap: it shows in the heap figures, and what the heap
// cannot spare (a large font or image) is refused with an error instead of stopping the system.

#include "korvane_paths.h"
#include "file_bytes.h"
#include "../src/lv_internal.h"
#include "lv_test_fixture.h"

#include <core/memmgr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" void* __wrap_malloc(size_t size);
extern "C" void __wrap_free(void* p);

namespace {

/* A drive "M:" over files kept in memory. */
struct MemFile {
    const std::vector<uint8_t>* data;
    uint32_t pos;
};
std::map<std::string, std::vector<uint8_t>> g_files;

void* mem_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t) {
    auto it = g_files.find(path);
    return it == g_files.end() ? nullptr : new MemFile{&it->second, 0};
}
lv_fs_res_t mem_close(lv_fs_drv_t*, void* f) {
    delete static_cast<MemFile*>(f);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_read(lv_fs_drv_t*, void* fp, void* buf, uint32_t btr, uint32_t* br) {
    auto* f = static_cast<MemFile*>(fp);
    *br = std::min<uint32_t>(btr, static_cast<uint32_t>(f->data->size()) - f->pos);
    std::memcpy(buf, f->data->data() + f->pos, *br);
    f->pos += *br;
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_seek(lv_fs_drv_t*, void* fp, uint32_t pos, lv_fs_whence_t whence) {
    auto* f = static_cast<MemFile*>(fp);
    const uint32_t size = static_cast<uint32_t>(f->data->size());
    f->pos = std::min(size, whence == LV_FS_SEEK_SET ? pos : whence == LV_FS_SEEK_CUR ? f->pos + pos : size + pos);
    return LV_FS_RES_OK;
}
lv_fs_res_t mem_tell(lv_fs_drv_t*, void* fp, uint32_t* pos) {
    *pos = static_cast<MemFile*>(fp)->pos;
    return LV_FS_RES_OK;
}

std::vector<uint8_t> image_file(uint32_t w, uint32_t h, bool rle) {
    std::vector<uint8_t> f(12, 0);
    f[0] = LV_IMAGE_HEADER_MAGIC;
    f[1] = LV_COLOR_FORMAT_ARGB8888;
    f[2] = rle ? LV_IMAGE_FLAGS_COMPRESSED : 0;
    f[4] = static_cast<uint8_t>(w);
    f[5] = static_cast<uint8_t>(w >> 8);
    f[6] = static_cast<uint8_t>(h);
    f[7] = static_cast<uint8_t>(h >> 8);
    const uint32_t stride = w * 4;
    f[8] = static_cast<uint8_t>(stride);
    f[9] = static_cast<uint8_t>(stride >> 8);
    const uint32_t size = stride * h;
    if(!rle) {
        f.resize(12 + size, 0x7F);
        return f;
    }
    /* RLE: runs of 127 pixels of one colour. */
    std::vector<uint8_t> body;
    for(uint32_t px = 0; px < w * h; px += 127) {
        body.push_back(static_cast<uint8_t>(std::min<uint32_t>(127, w * h - px)));
        body.insert(body.end(), {0x10, 0x20, 0x30, 0xFF});
    }
    auto put32 = [&](uint32_t v) {
        for(int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(LV_IMAGE_COMPRESS_RLE);
    put32(static_cast<uint32_t>(body.size()));
    put32(size);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

using lvgl_test_files::read_bytes;

class MemoryTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        lv_fs_drv_init(&drv);
        drv.letter = 'M';
        drv.open_cb = mem_open;
        drv.close_cb = mem_close;
        drv.read_cb = mem_read;
        drv.seek_cb = mem_seek;
        drv.tell_cb = mem_tell;
        lv_fs_drv_register(&drv);
    }
    void TearDown() override {
        release_heap();
        LvTest::TearDown();
        g_files.clear();
    }

    /* Takes the heap down until its largest block is below `left` bytes. */
    void squeeze_heap(size_t left) {
        for(size_t chunk = 256 * 1024; chunk >= 256; chunk /= 2) {
            while(memmgr_heap_get_max_free_block() >= left + chunk) {
                void* p = __wrap_malloc(chunk);
                if(!p) break;
                held.push_back(p);
            }
        }
    }
    void release_heap() {
        for(void* p : held) __wrap_free(p);
        held.clear();
    }

    lv_fs_drv_t drv;
    std::vector<void*> held;
};

}  // namespace

TEST_F(MemoryTest, ObjectsAreTakenFromTheSystemHeap) {
    const size_t before = memmgr_get_free_heap();
    std::vector<lv_obj_t*> objs;
    for(int i = 0; i < 50; i++) {
        lv_obj_t* l = lv_label_create(screen);
        lv_label_set_text(l, "some text to keep");
        objs.push_back(l);
    }
    const size_t with = memmgr_get_free_heap();
    EXPECT_LT(with + 50 * sizeof(lv_label_t), before);
    for(lv_obj_t* o : objs) lv_obj_delete(o);
    EXPECT_GT(memmgr_get_free_heap(), with);
}

TEST_F(MemoryTest, ImagesTooLargeAreRefused) {
    lv_obj_t* img = lv_image_create(screen);
    /* Larger than a file may be to be read whole. */
    g_files["big.image"] = image_file(400, 400, false);
    lv_image_decoded_t dec;
    EXPECT_FALSE(lv_image_decode("M:big.image", &dec));
    /* Small compressed, but four megabytes once decoded: more than the heap has. */
    g_files["huge.image"] = image_file(1024, 1024, true);
    EXPECT_FALSE(lv_image_decode("M:huge.image", &dec));
    lv_image_set_src(img, "M:huge.image");
    lv_refr_now(disp);
    /* Sides beyond what images may have are refused from the header. */
    g_files["wide.image"] = image_file(LV_IMAGE_MAX_SIDE + 1, 1, false);
    lv_image_header_t header;
    EXPECT_EQ(lv_image_decoder_get_info("M:wide.image", &header), LV_RESULT_INVALID);
    /* One that fits draws. */
    g_files["small.image"] = image_file(100, 100, true);
    ASSERT_TRUE(lv_image_decode("M:small.image", &dec));
    lv_image_decoded_release(&dec);
}

TEST_F(MemoryTest, AFontTheHeapCannotHoldIsRefused) {
    std::vector<uint8_t> font = read_bytes(std::string(LV_REFERENCE_DIR) + "/fixtures/dejavu12_1bpp.font");
    ASSERT_FALSE(font.empty());
    g_files["f.font"] = font;
    /* Less than the reserve the heap keeps for the rest of the system: large blocks are refused. */
    squeeze_heap(16 * 1024);
    EXPECT_EQ(lv_binfont_create("M:f.font"), nullptr);
    release_heap();
    lv_font_t* f = lv_binfont_create("M:f.font");
    ASSERT_NE(f, nullptr);
    lv_binfont_destroy(f);
}
