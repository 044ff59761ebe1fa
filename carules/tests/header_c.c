// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
/* The header as a C engine includes it: the rules in name order. */
#include "carules.h"

typedef void (*rule_fn)(void);

const rule_fn carules_header_rules[] = {
    rule_shiftleft, rule_shifttop,  rule_shiftbot,   rule_shifttopright, rule_strobe,
    rule_gameoflife, rule_w110,     rule_w110mod,    rule_w110mod2,      rule_w110mod3,
    rule_golmod,    rule_golmod2,   rule_golmod3,    rule_golmod4,       rule_golmod5,
    rule_golmod6,   rule_golmod7,   rule_block,      rule_noiseedges,    rule_noiseplanes,
    rule_fire,
};
const unsigned carules_header_rule_count = sizeof carules_header_rules / sizeof carules_header_rules[0];
