#include "openings.h"

#include <cctype>
#include <fstream>
#include <sstream>

bool load_book(const char* path, std::vector<std::string>& book) {
    std::ifstream in(path);
    if (!in) return false;
    const std::size_t before = book.size();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field, fen;
        for (int i = 0; i < 4 && fields >> field; i++) fen += (i ? " " : "") + field;
        if (!fen.empty()) book.push_back(fen);
    }
    return book.size() > before;
}

std::string chess960_rank(int number) {
    std::string rank(8, ' ');
    auto place_on_free = [&](int nth, char piece) {
        for (char& square : rank)
            if (square == ' ' && nth-- == 0) {
                square = piece;
                return;
            }
    };
    int n = number;
    rank[n % 4 * 2 + 1] = 'B';  // light squares: b, d, f, h
    n /= 4;
    rank[n % 4 * 2] = 'B';  // dark squares: a, c, e, g
    n /= 4;
    place_on_free(n % 6, 'Q');
    n /= 6;
    // The ten ways to place two knights on the five squares left.
    static constexpr int KNIGHTS[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                           {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    place_on_free(KNIGHTS[n][1], 'N');  // the later one first, so the earlier index stays
    place_on_free(KNIGHTS[n][0], 'N');
    place_on_free(0, 'R');
    place_on_free(0, 'K');
    place_on_free(0, 'R');
    return rank;
}

std::string chess960_start(int white, int black) {
    std::string black_rank = chess960_rank(black);
    for (char& c : black_rank) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return black_rank + "/pppppppp/8/8/8/8/PPPPPPPP/" + chess960_rank(white) + " w KQkq -";
}
