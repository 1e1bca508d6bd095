#include "perft.h"

#include <algorithm>

#include "movegen.h"
#include "threads.h"
#include "uci.h"
#include "utils.h"

void perft_driver(position& pos, searchinfo& thread, int depth) {
    if (depth == 0) {
        thread.nodes++;
        return;
    }
    if (depth > 1 && load_relaxed(thread.stopped)) return;
    // The last ply only needs the count of legal moves, not the moves made.
    if (depth == 1) {
        thread.nodes += count_legal_moves(pos);
        return;
    }
    moves move_list;
    generate_moves(pos, move_list);
    for (std::uint32_t i = 0; i < move_list.count; i++) {
        board_copy copy;
        save_board(pos, copy);
        if (!make_move(pos, move_list.entry[i].move, 0)) continue;
        perft_driver(pos, thread, depth - 1);
        restore_board(pos, copy);
    }
}

void perft_test(position& pos, searchinfo& thread, int depth) {
    print_line("\n     Performance test\n\n");
    moves move_list;
    generate_moves(pos, move_list);
    const std::uint64_t start = get_time_ms();
    thread.nodes = 0;
    if (depth == 0) {
        // The root itself is the only leaf.
        thread.nodes = 1;
    } else {
        int counted = 0;
        for (std::uint32_t i = 0; i < move_list.count; i++) {
            const int move = move_list.entry[i].move;
            board_copy copy;
            save_board(pos, copy);
            if (!make_move(pos, move, 0)) continue;
            const std::uint64_t cummulative_nodes = thread.nodes;
            perft_driver(pos, thread, depth - 1);
            const std::uint64_t old_nodes = thread.nodes - cummulative_nodes;
            restore_board(pos, copy);
            // A stopped move's count is short: neither it nor a total is shown.
            if (load_relaxed(thread.stopped)) {
                print_line("\n  Stopped: %d of %d root moves\n\n", counted, count_legal_moves(pos));
                return;
            }
            counted++;
            char text[8] = "     ";
            format_move(text, move);
            print_line("     move: %s  nodes: %ld\n", text, static_cast<long>(old_nodes));
        }
    }
    print_line("\n    Depth: %d\n", depth);
    const std::uint64_t elapsed = get_time_ms() - start;
    const auto nps = static_cast<std::uint64_t>(static_cast<double>(thread.nodes) /
                                                std::max(static_cast<double>(elapsed), 1.0) * 1000.0);
    print_line("    Nodes: %llu\n", static_cast<unsigned long long>(thread.nodes));
    print_line("     Time: %llu\n\n", static_cast<unsigned long long>(get_time_ms() - start));
    print_line("      NPS: %llu\n\n", static_cast<unsigned long long>(nps));
}
