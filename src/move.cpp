/*
 * Builds coordinate move text from table lookups; a Chess960 castling word therefore shows its
 * rook's square as target.
 */
#include "move.h"

#include <cstring>

int format_move(char* out, move_word move) {
    std::memcpy(out, square_to_coordinates[get_move_source(move)], 2);
    std::memcpy(out + 2, square_to_coordinates[get_move_target(move)], 2);
    if (const int promoted = get_move_promoted(move)) {
        out[4] = promoted_pieces[promoted];
        return 5;
    }
    return 4;
}
