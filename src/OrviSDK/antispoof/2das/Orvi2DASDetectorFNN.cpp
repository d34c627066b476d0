#include "Orvi2DASDetectorFNN.h"

#include "RefCountedObject.h"

namespace {

const Orvi2DASPluginMembers kFnnMembers = {
    /*shortName=*/"FNN",
    /*pluginFile=*/"libHVFNNDetector.so",
    /*factorySymbol=*/"HVIpCam2DASCreateInstance",
    /*instanceCount=*/1,
    /*roles=*/{nullptr, nullptr},
    /*modelConfiguration=*/0,
    /*givesBgrCopy=*/false,
    /*bgrCopyBeforeDecision=*/false,
    /*minFaceWidth=*/80,
    /*minFaceHeight=*/80,
    /*checksPose=*/false,
    /*byVotingLevel=*/{{6, 6, 0}, {6, 6, 0}, {6, 6, 0}},
    /*spoofThreshold=*/0.2f,
    /*spoofAtOrBelow=*/false,
    /*liveThreshold=*/0.0f,
    /*spoofBeforeWindowFull=*/true,
    /*hasVoteMode=*/true,
    /*voteModeSettings=*/{{6, 6, 0}, {0, 0, 0}, {7, 7, 0}},
    /*voteModeThresholds=*/{0.2f, 0.0f, 0.07f},
    /*usesNDetectorLib=*/false,
    /*finalizeReleasesPlugin=*/false,
    /*listKeys=*/{":Confidences", nullptr},
    /*resultKeys=*/{"::DetectResult", nullptr},
    /*hasThresholdKeys=*/false,
    /*confidence=*/Orvi2DASPluginMembers::Confidence::kLastVotingScore,
    /*hasConfidencesGet=*/false,
    /*hasTimeCost=*/true,
};

}  // namespace

Orvi2DASDetectorFNN::Orvi2DASDetectorFNN() : Orvi2DASPluginDetector(kFnnMembers) {}

bool Orvi2DASDetectorFNN::CreateInstance(IOrvi2DASDetector** out) {
  return BaseObject::CreateRefCounted<Orvi2DASDetectorFNN>(out);
}
