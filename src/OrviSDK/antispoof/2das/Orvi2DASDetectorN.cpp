#include "Orvi2DASDetectorN.h"

#include "RefCountedObject.h"

namespace {

const Orvi2DASPluginMembers kNMembers = {
    /*shortName=*/"N",
    /*pluginFile=*/"libHVNDetector.so",
    /*factorySymbol=*/"HVIpCam2DASCreateInstance",
    /*instanceCount=*/2,
    /*roles=*/{"Spoofing", "Liveness"},
    /*modelConfiguration=*/1,
    /*givesBgrCopy=*/true,
    /*bgrCopyBeforeDecision=*/true,
    /*minFaceWidth=*/100,
    /*minFaceHeight=*/0,
    /*checksPose=*/true,
    /*byVotingLevel=*/{{5, 4, 4}, {5, 5, 1}, {5, 1, 5}},
    /*spoofThreshold=*/0.1f,
    /*spoofAtOrBelow=*/true,
    /*liveThreshold=*/0.9f,
    /*spoofBeforeWindowFull=*/false,
    /*hasVoteMode=*/false,
    /*voteModeSettings=*/{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    /*voteModeThresholds=*/{0.0f, 0.0f, 0.0f},
    /*usesNDetectorLib=*/true,
    /*finalizeReleasesPlugin=*/true,
    /*listKeys=*/{":SpoofingConfidences", ":LivenessConfidences"},
    /*resultKeys=*/{"::SpoofingResult", "::LivenessResult"},
    /*hasThresholdKeys=*/true,
    /*confidence=*/Orvi2DASPluginMembers::Confidence::kDecidedListMean,
    /*hasConfidencesGet=*/true,
    /*hasTimeCost=*/false,
};

}  // namespace

Orvi2DASDetectorN::Orvi2DASDetectorN() : Orvi2DASPluginDetector(kNMembers) {}

bool Orvi2DASDetectorN::CreateInstance(IOrvi2DASDetector** out) {
  return BaseObject::CreateRefCounted<Orvi2DASDetectorN>(out);
}
