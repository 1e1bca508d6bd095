/*
 * Counts the leaves of the legal move tree by making each move, recursing and restoring a
 * snapshot. The root report splits the total by move, handing each subtree to the recursive
 * driver. Both share one position, so every made move must be undone before the next is tried.
 */
#include "perft.h"

#include <algorithm>

#include "move.h"
#include "movegen.h"
#include "utils.h"

std::uint64_t perft_driver(position& pos, int depth, const std::uint8_t& stop) {
    if (depth == 0) return 1;
    // The last ply only needs the count of legal moves, not the moves made.
    if (depth == 1) return count_legal_moves(pos);
    // Polled only at depth 2 and above, so the cheap last ply skips it. The 0 makes every caller's
    // sum short, which is why the root tests the flag again.
    if (load_relaxed(stop)) return 0;
    moves move_list;
    generate_moves(pos, move_list);
    std::uint64_t nodes = 0;
    for (std::uint32_t i = 0; i < move_list.count; i++) {
        board_copy copy;
        save_board(pos, copy);
        // A refused move left the position untouched, so skipping the restore is fine.
        if (!make_move(pos, move_list.entry[i].move)) continue;
        nodes += perft_driver(pos, depth - 1, stop);
        restore_board(pos, copy);
    }
    return nodes;
}

std::uint64_t perft_test(position& pos, int depth, const std::uint8_t& stop) {
    print_line("\n     Performance test\n\n");
    moves move_list;
    generate_moves(pos, move_list);
    const std::uint64_t start = get_time_ms();
    std::uint64_t nodes = 0;
    // Depth 0 would hand the driver -1, which matches neither of its base cases.
    if (depth == 0) {
        // The root itself is the only leaf.
        nodes = 1;
    } else {
        int counted = 0;
        for (std::uint32_t i = 0; i < move_list.count; i++) {
            const int move = move_list.entry[i].move;
            board_copy copy;
            save_board(pos, copy);
            if (!make_move(pos, move)) continue;
            const std::uint64_t below = perft_driver(pos, depth - 1, stop);
            // Restored before the stop test, because the stopped report counts the legal moves of
            // the root position.
            restore_board(pos, copy);
            // A stopped move's count is short: neither it nor a total is shown.
            if (load_relaxed(stop)) {
                print_line("\n  Stopped: %d of %d root moves\n\n", counted, count_legal_moves(pos));
                return nodes;
            }
            counted++;
            nodes += below;
            char text[8] = "     ";
            format_move(text, move);
            print_line("     move: %s  nodes: %ld\n", text, static_cast<long>(below));
        }
    }
    print_line("\n    Depth: %d\n", depth);
    const std::uint64_t elapsed = get_time_ms() - start;
    // A run under 1 ms counts as 1 ms, avoiding a division by zero: 20 nodes in 0 ms give 20000.
    const auto nps =
        static_cast<std::uint64_t>(static_cast<double>(nodes) / std::max(static_cast<double>(elapsed), 1.0) * 1000.0);
    print_line("    Nodes: %llu\n", static_cast<unsigned long long>(nodes));
    print_line("     Time: %llu\n\n", static_cast<unsigned long long>(get_time_ms() - start));
    print_line("      NPS: %llu\n\n", static_cast<unsigned long long>(nps));
    return nodes;
}
