#include "Orvi2DASDetectorRN.h"

#include "RefCountedObject.h"

namespace {

const Orvi2DASPluginMembers kRnMembers = {
    /*shortName=*/"RN",
    /*pluginFile=*/"libHVRNDetector.so",
    /*factorySymbol=*/"HV2DASRNCreateInstance",
    /*instanceCount=*/1,
    /*roles=*/{nullptr, nullptr},
    /*modelConfiguration=*/0,
    /*givesBgrCopy=*/true,
    /*bgrCopyBeforeDecision=*/false,
    /*minFaceWidth=*/128,
    /*minFaceHeight=*/128,
    /*checksPose=*/false,
    /*byVotingLevel=*/{{5, 3, 0}, {5, 4, 0}, {5, 2, 0}},
    /*spoofThreshold=*/0.5f,
    /*spoofAtOrBelow=*/false,
    /*liveThreshold=*/0.0f,
    /*spoofBeforeWindowFull=*/true,
    /*hasVoteMode=*/false,
    /*voteModeSettings=*/{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    /*voteModeThresholds=*/{0.0f, 0.0f, 0.0f},
    /*usesNDetectorLib=*/false,
    /*finalizeReleasesPlugin=*/false,
    /*listKeys=*/{":Confidences", nullptr},
    /*resultKeys=*/{"::DetectResult", nullptr},
    /*hasThresholdKeys=*/false,
    /*confidence=*/Orvi2DASPluginMembers::Confidence::kCollectedMean,
    /*hasConfidencesGet=*/false,
    /*hasTimeCost=*/false,
};

}  // namespace

Orvi2DASDetectorRN::Orvi2DASDetectorRN() : Orvi2DASPluginDetector(kRnMembers) {}

bool Orvi2DASDetectorRN::CreateInstance(IOrvi2DASDetector** out) {
  return BaseObject::CreateRefCounted<Orvi2DASDetectorRN>(out);
}
