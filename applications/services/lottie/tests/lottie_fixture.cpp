/*
 * Builds Lottie JSON by joining text, with no JSON library. lottie_json fills one printf template,
 * while the functions ending in _json for nested, repeated, precomposed and image content assemble
 * shared fragments and wrap them with composition last. Arguments are pasted in unescaped, so a
 * caller can pass raw JSON, such as a keyframe array for a repeater's copies. The fragments carry
 * no outer commas; the code that joins them supplies the separators.
 */
#include "lottie_fixture.h"

#include <cstdio>
#include <string>

namespace lottie_test {

std::string lottie_json(const LottieFile& f) {
    // The fragment brings its own leading comma because it lands inside the position object, right
    // after "k":[0,0]. With an empty sid the position stays a plain property.
    const std::string sid = f.sid.empty() ? "" : ", \"sid\": \"" + f.sid + "\"";
    char text[2048];
    // The in and out points are passed twice, first for the composition and then for its layer, so
    // the layer spans the whole animation. The 6 x 6 rectangle is centred on (8, 8) and covers 5
    // to 11 on both axes: pixel (8, 8) is white and (0, 0) stays empty.
    std::snprintf(text, sizeof(text),
                  R"({"v":"5.7.4","fr":%g,"ip":%g,"op":%g,"w":%d,"h":%d,"ddd":0,"assets":[],)"
                  R"("layers":[{"ddd":0,"ind":1,"ty":4,"nm":"square","sr":1,"ks":{"o":{"a":0,"k":100},)"
                  R"("r":{"a":0,"k":0},"p":{"a":0,"k":[0,0]%s},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}},)"
                  R"("ao":0,"ip":%g,"op":%g,"st":0,"bm":0,"shapes":[{"ty":"gr","it":[)"
                  R"({"ty":"rc","d":1,"s":{"a":0,"k":[6,6]},"p":{"a":0,"k":[8,8]},"r":{"a":0,"k":0}},)"
                  R"({"ty":"fl","c":{"a":0,"k":[1,1,1,1]},"o":{"a":0,"k":100},"r":1},)"
                  R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},)"
                  R"("r":{"a":0,"k":0},"o":{"a":0,"k":100}}]}]}]})",
                  f.frame_rate, f.in_point, f.out_point, f.width, f.height, sid.c_str(), f.in_point, f.out_point);
    return text;
}

std::string slot_json(const std::string& sid, double x, double y) {
    char text[256];
    std::snprintf(text, sizeof(text), R"({ "%s": { "p": { "a": 0, "k": [ %f, %f ] } } })", sid.c_str(), x, y);
    return text;
}

namespace {

// Includes the brace that closes "ks", so a layer continues with a comma after it.
const std::string kStill = R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[0,0]},)"
                           R"("a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]}})";
const std::string kTransform = R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},)"
                               R"("s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"o":{"a":0,"k":100}})";
// Two bare list items, a shape and its fill, so they fit straight into a layer's "shapes" or a
// group's "it".
const std::string kSquare = R"({"ty":"rc","d":1,"s":{"a":0,"k":[6,6]},"p":{"a":0,"k":[8,8]},"r":{"a":0,"k":0}},)"
                            R"({"ty":"fl","c":{"a":0,"k":[1,1,1,1]},"o":{"a":0,"k":100},"r":1})";

std::string composition(const std::string& assets, const std::string& layers) {
    return R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":72,"h":16,"ddd":0,"assets":[)" + assets + R"(],"layers":[)" +
           layers + "]}";
}

std::string shape_layer(const std::string& shapes) {
    return R"({"ddd":0,"ind":1,"ty":4,"nm":"shapes","sr":1,)" + kStill +
           R"(,"ao":0,"ip":0,"op":60,"st":0,"bm":0,"shapes":[)" + shapes + "]}";
}

std::string precomp_layer(const std::string& ref, int index) {
    return R"({"ddd":0,"ind":)" + std::to_string(index) + R"(,"ty":0,"refId":")" + ref + R"(","w":72,"h":16,)" +
           kStill + R"(,"ao":0,"ip":0,"op":60,"st":0,"bm":0})";
}

} // namespace

const char* const kPixelPngUri =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGP4DwQACfsD/fteaysAAAAASUVORK5CYII=";

// The first loop opens the groups and the second closes them, each with its transform as last
// item. A depth of 0 leaves the bare square.
std::string nested_groups_json(int depth) {
    std::string shapes;
    for (int i = 0; i < depth; i++) {
        shapes += R"({"ty":"gr","it":[)";
    }
    shapes += kSquare;
    for (int i = 0; i < depth; i++) {
        shapes += "," + kTransform + "]}";
    }
    return composition("", shape_layer(shapes));
}

// Each pass wraps the previous text in a group with a repeater, so the copies multiply: "1000"
// with 2 groups asks for 1000 x 1000 = 10^6 squares from a short file. The repeater follows the
// shapes because it repeats the items before it.
std::string repeater_json(const std::string& copies, int groups) {
    std::string shapes = kSquare;
    for (int i = 0; i < groups; i++) {
        shapes = R"({"ty":"gr","it":[)" + shapes + R"(,{"ty":"rp","c":{"a":0,"k":)" + copies +
                 R"(},"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[1,0]},"a":{"a":0,"k":[0,0]},)"
                 R"("s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}},)" +
                 kTransform + "]}";
    }
    return composition("", shape_layer(shapes));
}

// The text grows with levels x fanout but the layers shown grow as a power. With 3 and 2, level0
// shows level1 twice and level1 shows level2 twice, giving 4 squares. The last level holds the
// square and ignores fanout.
std::string precomp_json(int levels, int fanout) {
    std::string assets;
    for (int level = 0; level < levels; level++) {
        std::string layers;
        if (level + 1 < levels) {
            for (int i = 0; i < fanout; i++) {
                layers += (i > 0 ? "," : "") + precomp_layer("level" + std::to_string(level + 1), i + 1);
            }
        } else {
            layers = shape_layer(kSquare);
        }
        assets += (level > 0 ? "," : "") + std::string(R"({"id":"level)") + std::to_string(level) + R"(","layers":[)" +
                  layers + "]}";
    }
    return composition(assets, precomp_layer("level0", 1));
}

// The members must include "id":"image", since the layer refers to the asset by that id.
std::string image_asset_json(const std::string& asset_members) {
    return composition("{" + asset_members + "}",
                       R"({"ddd":0,"ind":1,"ty":2,"nm":"image","refId":"image","sr":1,)" + kStill +
                           R"(,"ao":0,"ip":0,"op":60,"st":0,"bm":0})");
}

} // namespace lottie_test
