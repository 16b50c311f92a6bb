/*
 * Scores chain facts as a weighted sum: 10 on chain, 2 skipped, 1 stray gives 7.
 */
#include "text/headings/heading_score.h"

double ChainScore(const ChainFacts &f)
{
    using namespace score_weights;
    return kHeading * f.onChain - kSkippedNumber * f.skipped - kFalseChapter * f.strays - kLineLeftOut * f.leftOut;
}
