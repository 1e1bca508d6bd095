#include "openings.h"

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
