// SPDX-License-Identifier: MIT
pragma solidity 0.8.39;

interface IDevnetToken {
    function transfer(address to, uint256 value) external returns (bool);
    function transferFrom(address from, address to, uint256 value) external returns (bool);
}

/// The swap router behind the devnet's aggregator, called as KyberSwap's router is
/// (swap(SwapExecutionParams)): it takes the input (coin, or token through an allowance), pays
/// the fees listed in the description out of it and sends the output from its own stock to the
/// description's receiver. The output amount travels in `targetData`, where the real router
/// names its executor's route.
contract DevnetRouter {
    address private constant NATIVE = 0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE;
    /// With this flag the fee list holds basis points of the amount, as KyberSwap's router reads it.
    uint256 private constant FEE_IN_BPS = 0x80;

    struct SwapDescriptionV2 {
        address srcToken;
        address dstToken;
        address[] srcReceivers;
        uint256[] srcAmounts;
        address[] feeReceivers;
        uint256[] feeAmounts;
        address dstReceiver;
        uint256 amount;
        uint256 minReturnAmount;
        uint256 flags;
        bytes permit;
    }

    struct SwapExecutionParams {
        address callTarget;
        address approveTarget;
        bytes targetData;
        SwapDescriptionV2 desc;
        bytes clientData;
    }

    event Swapped(
        address indexed sender,
        address tokenIn,
        address tokenOut,
        uint256 amountIn,
        uint256 amountOut,
        address recipient
    );

    function swap(SwapExecutionParams calldata execution) external payable returns (uint256, uint256) {
        SwapDescriptionV2 calldata desc = execution.desc;
        uint256 amountOut = abi.decode(execution.targetData, (uint256));
        require(amountOut >= desc.minReturnAmount, "Return amount is not enough");
        require(desc.feeReceivers.length == desc.feeAmounts.length, "fee lists differ");
        uint256[] memory fees = new uint256[](desc.feeAmounts.length);
        uint256 total = 0;
        for (uint256 i = 0; i < fees.length; i++) {
            fees[i] = desc.flags & FEE_IN_BPS != 0 ? (desc.amount * desc.feeAmounts[i]) / 10000 : desc.feeAmounts[i];
            total += fees[i];
        }
        require(total <= desc.amount, "fee exceeds input");
        if (desc.srcToken == NATIVE) {
            require(msg.value == desc.amount, "value mismatch");
            for (uint256 i = 0; i < fees.length; i++) {
                if (fees[i] > 0) _sendNative(desc.feeReceivers[i], fees[i]);
            }
        } else {
            require(msg.value == 0, "value mismatch");
            require(
                IDevnetToken(desc.srcToken).transferFrom(msg.sender, address(this), desc.amount),
                "pull failed"
            );
            for (uint256 i = 0; i < fees.length; i++) {
                if (fees[i] > 0) {
                    require(IDevnetToken(desc.srcToken).transfer(desc.feeReceivers[i], fees[i]), "fee failed");
                }
            }
        }
        if (desc.dstToken == NATIVE) {
            _sendNative(desc.dstReceiver, amountOut);
        } else {
            require(IDevnetToken(desc.dstToken).transfer(desc.dstReceiver, amountOut), "payout failed");
        }
        emit Swapped(msg.sender, desc.srcToken, desc.dstToken, desc.amount, amountOut, desc.dstReceiver);
        return (amountOut, desc.amount);
    }

    receive() external payable {}

    function _sendNative(address to, uint256 value) private {
        (bool ok, ) = to.call{value: value}("");
        require(ok, "native send failed");
    }
}
