#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

constexpr std::size_t IMAGE_SIZE = 3215396;
constexpr std::size_t OUTPUT_BIAS_OFFSET = 3215380;

struct temp_dir {
    std::filesystem::path path;
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ferrolan_e2e_nnue_XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~temp_dir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const char* name) const { return (path / name).string(); }
};

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// All weights zero and every output bias 32000: the side to move always
// stands 32000 x 400 / 16320 = 784 before the material and half-move
// scalings, which no real network says of the start position.
std::vector<std::uint8_t> constant_network(const char* header, std::size_t extra = 0) {
    std::vector<std::uint8_t> image(IMAGE_SIZE + extra, 0);
    std::memcpy(image.data(), header, 20);
    for (int b = 0; b < 8; b++) {
        image[OUTPUT_BIAS_OFFSET + 2 * b] = 32000 & 0xff;
        image[OUTPUT_BIAS_OFFSET + 2 * b + 1] = 32000 >> 8;
    }
    for (std::size_t i = IMAGE_SIZE; i < image.size(); i++) image[i] = 0xa5;
    return image;
}

// Reads past the banner so that the next line is an answer to what follows.
void wait_ready(engine_process& engine) {
    engine.send("isready");
    const auto lines = engine.read_until("readyok");
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "readyok");
}

// The centipawn score of the last info line before "bestmove".
std::optional<int> search_score(engine_process& engine, const std::string& go) {
    engine.send(go);
    const auto lines = engine.read_until("bestmove");
    if (lines.empty() || lines.back().rfind("bestmove ", 0) != 0) return std::nullopt;
    std::optional<int> score;
    for (const std::string& line : lines) {
        const auto at = line.find(" score cp ");
        if (line.rfind("info depth ", 0) == 0 && at != std::string::npos) score = std::stoi(line.substr(at + 10));
    }
    return score;
}

// With the constant network, every position after a white move of the start
// position is worth 808 (784 x 264 / 256) to Black, 799 after a move that
// advances the half-move clock; in centipawns -331 to -327 for White.
void expect_constant_network_score(const std::optional<int>& score) {
    ASSERT_TRUE(score.has_value());
    EXPECT_GE(*score, -331);
    EXPECT_LE(*score, -327);
}

TEST(E2eNnue, RejectsShortNetworkFiles) {
    struct short_case {
        const char* name;
        std::size_t size;
        std::size_t elements;
    };
    // Elements are counted as the reads return them: 20 one-byte header
    // elements, then whole two-byte elements.
    const short_case cases[] = {
        {"empty", 0, 0},
        {"hundred_bytes", 100, 20 + 40},
        {"one_byte_short", IMAGE_SIZE - 1, 1607707},
    };
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const short_case& c : cases) {
        const std::string path = dir.file(c.name);
        std::vector<std::uint8_t> bytes = constant_network("4275636B657432303438");
        bytes.resize(c.size);
        ASSERT_TRUE(write_file(path, bytes));
        engine_process engine;
        wait_ready(engine);
        engine.send("setoption name EvalFile value " + path);
        const std::vector<std::string> expected = {
            "We read: " + std::to_string(c.elements) + " but the expected is 1607708",
            "Error loading the net, aborting"};
        EXPECT_EQ(engine.read_all(), expected) << c.name;
        EXPECT_EQ(engine.wait_exit(), 1) << c.name;
    }
}

TEST(E2eNnue, AcceptsFullSizeFilesWhateverTheHeader) {
    struct full_case {
        const char* name;
        const char* header;
        std::size_t extra;
    };
    const full_case cases[] = {
        {"exact", "arbitrary header ...", 0},
        {"longer", "4275636B657432303438", 4096},
    };
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const full_case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(write_file(path, constant_network(c.header, c.extra)));
        engine_process engine;
        wait_ready(engine);
        engine.send("setoption name EvalFile value " + path);
        // Accepted silently: the answer to isready is the next line.
        engine.send("isready");
        EXPECT_EQ(engine.read_line(), "readyok") << c.name;
        engine.send("position startpos");
        expect_constant_network_score(search_score(engine, "go depth 1"));
        EXPECT_TRUE(search_score(engine, "go depth 2").has_value()) << c.name;
        engine.send("quit");
        EXPECT_EQ(engine.wait_exit(), 0) << c.name;
    }
}

TEST(E2eNnue, MissingFileLoadsBuiltInNetwork) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string crafted = dir.file("crafted.nnue");
    ASSERT_TRUE(write_file(crafted, constant_network("4275636B657432303438")));
    // White is a rook up: any network that knows material says so.
    const std::string position = "position fen 4k3/pppppppp/8/8/8/8/PPPPPPPP/R3K3 w - - 0 1";

    engine_process reference({}, dir.path.c_str());
    wait_ready(reference);
    reference.send(position);
    const auto built_in = search_score(reference, "go depth 2");
    ASSERT_TRUE(built_in.has_value());

    // A missing file after a crafted one must bring back the built-in
    // network, not keep the crafted one.
    engine_process engine({}, dir.path.c_str());
    wait_ready(engine);
    engine.send("setoption name EvalFile value " + crafted);
    engine.send(position);
    const auto with_crafted = search_score(engine, "go depth 2");
    ASSERT_TRUE(with_crafted.has_value());
    EXPECT_NE(*with_crafted, *built_in);
    engine.send("setoption name EvalFile value " + dir.file("missing.nnue"));
    EXPECT_EQ(engine.read_line(),
              "info string could not read " + dir.file("missing.nnue") + ": the built-in network is in use");
    // What the search learnt of the crafted network's misses goes with a new game.
    engine.send("ucinewgame");
    engine.send(position);
    EXPECT_EQ(search_score(engine, "go depth 2"), built_in);
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(E2eNnue, BuiltInNetworkIsTheShippedFile) {
    // The embedded image and the file it is built from give the same search.
    const std::string position = "position fen r3k3/pppppppp/8/8/8/2N5/PPPPPPPP/4K3 b - - 0 1";
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    engine_process built_in({}, dir.path.c_str());
    wait_ready(built_in);
    built_in.send(position);
    const auto expected = search_score(built_in, "go depth 3");
    ASSERT_TRUE(expected.has_value());

    engine_process from_file({}, dir.path.c_str());
    wait_ready(from_file);
    from_file.send(std::string("setoption name EvalFile value ") + FERROLAN_SOURCE_DIR + "/net/ferrolan.nnue");
    from_file.send(position);
    EXPECT_EQ(search_score(from_file, "go depth 3"), expected);
}

TEST(E2eNnue, LoadsNetworkFromWorkingDirectoryAtStartup) {
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_TRUE(write_file(dir.file("nn.nnue"), constant_network("4275636B657432303438")));
    engine_process engine({}, dir.path.c_str());
    wait_ready(engine);
    expect_constant_network_score(search_score(engine, "go depth 1"));
    engine.send("quit");
    EXPECT_EQ(engine.wait_exit(), 0);
}

}  // namespace
