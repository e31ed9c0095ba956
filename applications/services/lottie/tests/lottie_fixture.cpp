#include "lottie_fixture.h"

#include <cstdio>

namespace lottie_test {

std::string lottie_json(const LottieFile& f) {
    const std::string sid = f.sid.empty() ? "" : ", \"sid\": \"" + f.sid + "\"";
    char text[2048];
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

} // namespace lottie_test
