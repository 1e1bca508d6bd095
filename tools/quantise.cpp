// Writes the quantised network image of a trainer checkpoint (or re-rounds
// an image): quantise <checkpoint.bin | net.nnue> <out.nnue> [plain|mirrored].
// The shape is the one given, else an image's own (a checkpoint's: plain).
#include <cstdio>
#include <string>

#include "float_network.h"
#include "train_step.h"

int main(int argc, char** argv) {
    const std::string shape = argc == 4 ? argv[3] : "";
    if ((argc != 3 && argc != 4) || (argc == 4 && shape != "plain" && shape != "mirrored")) {
        std::printf("usage: quantise <checkpoint.bin | net.nnue> <out.nnue> [plain|mirrored]\n");
        return 1;
    }
    const std::string in = argv[1], out = argv[2];
    float_buffer params;
    bool mirrored = shape == "mirrored";
    if (is_checkpoint(in)) {
        trainer_state state;
        train_progress progress;
        if (!load_checkpoint(in, state, progress)) {
            std::printf("cannot load checkpoint %s\n", in.c_str());
            return 1;
        }
        params = std::move(state.params);
    } else if (!read_network_image(in, params, shape.empty() ? &mirrored : nullptr)) {
        std::printf("cannot load %s\n", in.c_str());
        return 1;
    }
    clip_network(params);
    if (!write_network_image(params, out, mirrored)) {
        std::printf("cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
